#include "imagefiles/writers/write_all.h"

#include <cerrno>

#include <sys/types.h>
#include <unistd.h>

namespace vitralis {

namespace {

// `step(bytes, count, done)` writes up to `count` bytes, the `done` ones before them being
// written already, and answers as write(2) does.
template <typename Step> bool WriteAllWith(const void* data, std::size_t size, Step step)
{
    const char* const bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = step(bytes + done, size - done, done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool PwriteAll(int fd, const void* data, std::size_t size, std::uint64_t offset)
{
    return WriteAllWith(data, size, [fd, offset](const char* bytes, std::size_t count, std::size_t done) {
        return pwrite(fd, bytes, count, static_cast<off_t>(offset + done));
    });
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    return WriteAllWith(data, size, [fd](const char* bytes, std::size_t count, std::size_t) {
        return write(fd, bytes, count);
    });
}

}  // namespace vitralis
