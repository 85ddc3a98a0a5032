#include <cstdlib>

#include "imagefiles/header/byte_order.h"
#include "imagefiles/header/format_headers.h"
#include "imagefiles/header/header_reading.h"

namespace vitralis::header {

void ReadBmp(const HeaderInput& input, ImageHeader& header)
{
    header.format = ImageHeader::Format::Bmp;
    const unsigned char* start = input.start;
    const std::uint32_t declaredSize = LittleEndian(start + 2, 4);
    const std::uint32_t infoSize = LittleEndian(start + 14, 4);
    if (infoSize == 12) {
        header.width = LittleEndian(start + 18, 2);
        header.height = LittleEndian(start + 20, 2);
    } else {
        // Signed: a negative height stores the rows top-down.
        header.width =
            std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(LittleEndian(start + 18, 4))));
        header.height =
            std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(LittleEndian(start + 22, 4))));
    }
    if (declaredSize != 0) {
        header.completeness = AtLeast(input.fileSize, declaredSize);
    }
}

}  // namespace vitralis::header
