/*
 * Reads a WebP's declared size from the first chunk after the RIFF header, and its completeness
 * from the RIFF length.
 */
#include <cstring>

#include "imagefiles/header/byte_order.h"
#include "imagefiles/header/format_headers.h"
#include "imagefiles/header/header_reading.h"

namespace vitralis::header {

// The RIFF size, and the size the first chunk gives: extended, lossless or lossy.
void ReadWebP(const HeaderInput& input, ImageHeader& header)
{
    header.format = ImageHeader::Format::WebP;
    const unsigned char* start = input.start;
    // The RIFF size counts from byte 8, so a size field of 100 calls for a file of 108 bytes.
    header.completeness = AtLeast(input.fileSize, 8 + static_cast<std::int64_t>(LittleEndian(start + 4, 4)));
    if (std::memcmp(start + 12, "VP8X", 4) == 0) {
        // The extended header stores each side less one, in 24 bits.
        header.width = 1 + static_cast<std::int64_t>(LittleEndian(start + 24, 3));
        header.height = 1 + static_cast<std::int64_t>(LittleEndian(start + 27, 3));
    } else if (std::memcmp(start + 12, "VP8L", 4) == 0 && start[20] == 0x2F) {
        const std::uint32_t bits = LittleEndian(start + 21, 4);
        // After its 0x2F signature byte, a lossless header packs both sides into 14-bit fields,
        // each less one.
        header.width = 1 + static_cast<std::int64_t>(bits & 0x3FFF);
        header.height = 1 + static_cast<std::int64_t>((bits >> 14) & 0x3FFF);
    } else if (std::memcmp(start + 12, "VP8 ", 4) == 0 && start[23] == 0x9D && start[24] == 0x01 &&
               start[25] == 0x2A) {
        // A lossy key frame follows its start code with 14-bit sides; the top two bits of each
        // field are dropped.
        header.width = LittleEndian(start + 26, 2) & 0x3FFF;
        header.height = LittleEndian(start + 28, 2) & 0x3FFF;
    }
}

}  // namespace vitralis::header
