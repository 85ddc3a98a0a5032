// The header readers on arbitrary bytes: no overflow, no read past the data, no negative size.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "imagefiles/header/image_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const vitralis::ImageHeader header = vitralis::ReadImageHeader(in);
    // BMP heights are signed in the file, PFM sizes may be written negative: the reader
    // hands over magnitudes or nothing.
    if (header.width < 0 || header.height < 0) {
        std::abort();
    }
    return 0;
}
