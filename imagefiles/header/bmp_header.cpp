#include <cstdlib>

#include "imagefiles/header/byte_order.h"
#include "imagefiles/header/format_headers.h"
#include "imagefiles/header/header_reading.h"

namespace vitralis::header {

namespace {

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitFields = 3;

bool RowsOfFixedSize(std::uint32_t bits, std::uint32_t compression)
{
    const bool uncompressed =
        compression == kRgb || (compression == kBitFields && (bits == 16 || bits == 32));
    return uncompressed && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

}  // namespace

// Whether the file is whole is told by where its rows end, not by the file-size field, which
// many writers get wrong: the decoders read the rows at their offset and never look at it.
// Run-length rows have no size of their own; the decoders refuse those that end early.
void ReadBmp(const HeaderInput& input, ImageHeader& header)
{
    header.format = ImageHeader::Format::Bmp;
    const unsigned char* start = input.start;
    const std::uint32_t offset = LittleEndian(start + 10, 4);
    const std::uint32_t infoSize = LittleEndian(start + 14, 4);
    std::uint32_t bits = 0;
    std::uint32_t compression = kRgb;
    if (infoSize == 12) {
        header.width = LittleEndian(start + 18, 2);
        header.height = LittleEndian(start + 20, 2);
        bits = LittleEndian(start + 24, 2);
    } else {
        // Signed: a negative height stores the rows top-down.
        header.width =
            std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(LittleEndian(start + 18, 4))));
        header.height =
            std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(LittleEndian(start + 22, 4))));
        if (input.startSize < 34) {
            header.completeness = ImageHeader::Completeness::Truncated;
            return;
        }
        bits = LittleEndian(start + 28, 2);
        compression = LittleEndian(start + 30, 4);
    }
    if (header.width > 0 && header.height > 0 && RowsOfFixedSize(bits, compression)) {
        const std::int64_t pitch = (SaturatingProduct(header.width, bits) + 31) / 32 * 4;
        header.completeness =
            AtLeast(input.fileSize, SaturatingSum(offset, SaturatingProduct(pitch, header.height)));
    }
}

}  // namespace vitralis::header
