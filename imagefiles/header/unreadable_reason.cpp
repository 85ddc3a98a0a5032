#include "imagefiles/header/unreadable_reason.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imagefiles/header/image_header.h"

namespace vitralis {

UnreadableReason WhyUnreadable(const std::string& fileName)
{
    struct stat info {};
    if (stat(fileName.c_str(), &info) != 0) {
        return UnreadableReason::Missing;
    }
    if (!S_ISREG(info.st_mode)) {
        return UnreadableReason::NotAFile;
    }
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return UnreadableReason::NoAccess;
    }
    close(fd);
    const ImageHeader header = ReadImageHeader(fileName);
    if (header.format == ImageHeader::Format::Unknown) {
        return UnreadableReason::NotAPicture;
    }
    if (header.completeness == ImageHeader::Completeness::Truncated) {
        return UnreadableReason::CutShort;
    }
    return UnreadableReason::Damaged;
}

}  // namespace vitralis
