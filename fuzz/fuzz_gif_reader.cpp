// The GIF reader on arbitrary bytes: a picture or nothing, never a crash, an overrun or a
// picture that is not three 8-bit channels of the size it claims.
#include <cstdint>
#include <cstdlib>

#include "imagefiles/readers/gif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A small cap keeps each input cheap; the size check itself is what is fuzzed there.
    const cv::Mat image = vitralis::ReadGif(data, size, std::uint64_t{1} << 22);
    if (!image.empty() && (image.type() != CV_8UC3 || image.total() > (std::uint64_t{1} << 22))) {
        std::abort();
    }
    return 0;
}
