#include "imagefiles/header/byte_order.h"
#include "imagefiles/header/format_headers.h"
#include "imagefiles/header/header_reading.h"

namespace vitralis::header {

// A 32-byte header; the data's length, where given, follows the colour map.
void ReadSunRaster(const HeaderInput& input, ImageHeader& header)
{
    header.format = ImageHeader::Format::SunRaster;
    const unsigned char* start = input.start;
    header.width = BigEndian(start + 4, 4);
    header.height = BigEndian(start + 8, 4);
    const std::int64_t dataLength = BigEndian(start + 16, 4);
    const std::int64_t mapLength = BigEndian(start + 28, 4);
    if (dataLength != 0) {
        header.completeness = AtLeast(input.fileSize, 32 + mapLength + dataLength);
    }
}

}  // namespace vitralis::header
