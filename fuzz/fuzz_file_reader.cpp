// One of our file readers (VITRALIS_FUZZ_READER: ReadTiffFile, ReadBmpFile) on arbitrary bytes,
// after the size check the decoder makes first: a picture of three 8-bit channels of the size
// the file declares, nothing, or empty; never a crash or an overrun.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "imagefiles/header/image_header.h"
#include "imagefiles/readers/bmp_reader.h"
#include "imagefiles/readers/tiff_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A small cap keeps each input cheap; the size check itself is fuzzed elsewhere.
    constexpr std::int64_t kMaxPixels = std::int64_t{1} << 22;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const vitralis::ImageHeader header = vitralis::ReadImageHeader(in);
    if (header.width > kMaxPixels || header.height > kMaxPixels ||
        header.width * header.height > kMaxPixels) {
        return -1;
    }
    static const int fd = memfd_create("fuzz-input", 0);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return 0;
    }
    const std::optional<cv::Mat> image =
        vitralis::VITRALIS_FUZZ_READER("/proc/self/fd/" + std::to_string(fd));
    if (image && !image->empty() && (image->type() != CV_8UC3 || image->total() > kMaxPixels)) {
        std::abort();
    }
    return 0;
}
