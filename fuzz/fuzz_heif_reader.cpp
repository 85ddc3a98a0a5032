// The HEIF reader (libheif through its module, found beside the build's programs) on arbitrary
// bytes, after the header checks the decode makes first: a picture of three 8-bit channels
// within the size the file declares, or nothing; never a crash or an overrun.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "imagefiles/header/image_header.h"
#include "imagefiles/readers/heif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A small cap keeps each input cheap; the size check itself is fuzzed elsewhere.
    constexpr std::int64_t kMaxPixels = std::int64_t{1} << 22;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const vitralis::ImageHeader header = vitralis::ReadImageHeader(in);
    if (header.format != vitralis::ImageHeader::Format::Heif ||
        header.completeness != vitralis::ImageHeader::Completeness::Complete || header.width > kMaxPixels ||
        header.height > kMaxPixels || header.width * header.height > kMaxPixels) {
        return -1;
    }
    static const int fd = memfd_create("fuzz-input", 0);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return 0;
    }
    const vitralis::HeifPicture picture =
        vitralis::ReadHeifFile("/proc/self/fd/" + std::to_string(fd), header.width, header.height);
    // A quarter turn swaps the sides; a crop only takes away.
    if (!picture.image.empty() &&
        (picture.image.type() != CV_8UC3 ||
         picture.image.total() > static_cast<std::size_t>(header.width * header.height))) {
        std::abort();
    }
    return 0;
}
