#include <algorithm>
#include <string>
#include <vector>

#include "imagefiles/header/byte_order.h"
#include "imagefiles/header/format_headers.h"

namespace vitralis::header {

namespace {

// Blocks of up to 255 bytes, each after its length, ended by an empty one.
bool SkipSubBlocks(std::streambuf& data)
{
    char block[255];
    for (;;) {
        const int length = data.sbumpc();
        if (length == std::char_traits<char>::eof()) {
            return false;
        }
        if (length == 0) {
            return true;
        }
        if (data.sgetn(block, length) != length) {
            return false;
        }
    }
}

std::int64_t GifColourMapBytes(unsigned char flags)
{
    return (flags & 0x80) != 0 ? 3 << ((flags & 0x07) + 1) : 0;
}

}  // namespace

// The logical screen, then the blocks up to the first image and through that image's data.
void ReadGif(const HeaderInput& input, ImageHeader& header)
{
    const unsigned char* start = input.start;
    header.format = ImageHeader::Format::Gif;
    header.width = LittleEndian(start + 6, 2);
    header.height = LittleEndian(start + 8, 2);
    std::streambuf& data = *input.in.rdbuf();
    data.pubseekpos(13 + GifColourMapBytes(start[10]));
    constexpr int kEnd = std::char_traits<char>::eof();
    for (;;) {
        const int introducer = data.sbumpc();
        if (introducer == kEnd) {
            header.completeness = ImageHeader::Completeness::Truncated;
            return;
        }
        if (introducer == 0x21) {
            if (data.sbumpc() == kEnd || !SkipSubBlocks(data)) {
                header.completeness = ImageHeader::Completeness::Truncated;
                return;
            }
            continue;
        }
        if (introducer != 0x2C) {
            return;  // the trailer before any image, or not a block at all
        }
        break;
    }
    unsigned char descriptor[9];
    if (data.sgetn(reinterpret_cast<char*>(descriptor), 9) != 9) {
        header.completeness = ImageHeader::Completeness::Truncated;
        return;
    }
    // The frame's corner and size are 16-bit: the sums stay far below any overflow.
    header.width =
        std::max<std::int64_t>(header.width, LittleEndian(descriptor, 2) + LittleEndian(descriptor + 4, 2));
    header.height = std::max<std::int64_t>(header.height,
                                           LittleEndian(descriptor + 2, 2) + LittleEndian(descriptor + 6, 2));
    const std::int64_t mapBytes = GifColourMapBytes(descriptor[8]);
    std::vector<char> map(static_cast<std::size_t>(mapBytes));
    const bool whole =
        data.sgetn(map.data(), mapBytes) == mapBytes && data.sbumpc() != kEnd && SkipSubBlocks(data);
    header.completeness = whole ? ImageHeader::Completeness::Complete : ImageHeader::Completeness::Truncated;
}

}  // namespace vitralis::header
