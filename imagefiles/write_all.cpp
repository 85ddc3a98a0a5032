/*
 * Writes a whole buffer to a descriptor, at a given offset through pwrite or at the current
 * position through write, looping over partial writes and retrying calls a signal interrupted,
 * until every byte is out or a call fails.
 */
#include "imagefiles/write_all.h"

#include <cerrno>

#include <sys/types.h>
#include <unistd.h>

namespace vitralis {

bool PwriteAll(int fd, const void* data, std::size_t size, std::uint64_t offset)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = pwrite(fd, next, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A return of zero makes no progress and would loop forever, so it fails like any error
        // other than EINTR.
        if (written <= 0) {
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, next, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace vitralis
