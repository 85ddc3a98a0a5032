/*
 * Reads a PNG's declared size from its IHDR fields, then hops from chunk to chunk until IEND to
 * tell a whole file from one cut short.
 */
#include <cstring>

#include "imagefiles/header/byte_order.h"
#include "imagefiles/header/format_headers.h"
#include "imagefiles/header/header_reading.h"

namespace vitralis::header {

// Walks the chunks up to IEND; each step is one seek.
void ReadPng(const HeaderInput& input, ImageHeader& header)
{
    header.format = ImageHeader::Format::Png;
    // Without IHDR as the first chunk, the size stays 0 by 0 and completeness stays Unknown.
    if (std::memcmp(input.start + 12, "IHDR", 4) != 0) {
        return;
    }
    header.width = BigEndian(input.start + 16, 4);
    header.height = BigEndian(input.start + 20, 4);
    std::int64_t position = 8;
    while (position + 8 <= input.fileSize) {
        unsigned char chunk[8];
        input.in.seekg(position);
        if (!input.in.read(reinterpret_cast<char*>(chunk), 8)) {
            break;
        }
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
            header.completeness = ImageHeader::Completeness::Complete;
            return;
        }
        // Length, type and CRC add 12 bytes to each chunk's data, so a 13-byte IHDR at 8 leads to
        // 33.
        position = SaturatingSum(position, 12 + static_cast<std::int64_t>(BigEndian(chunk, 4)));
    }
    header.completeness = ImageHeader::Completeness::Truncated;
}

}  // namespace vitralis::header
