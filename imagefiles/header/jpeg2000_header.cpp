
#include "imagefiles/header/byte_order.h"
#include "imagefiles/header/format_headers.h"
#include "imagefiles/header/header_reading.h"

namespace vitralis::header {

namespace {

// A JPEG 2000 box within [position, limit): its type and where its content starts and ends.
struct Jp2Box {
    std::uint32_t type = 0;
    std::int64_t contentStart = 0;
    std::int64_t end = 0;
};

bool ReadJp2Box(std::istream& in, std::int64_t fileSize, std::int64_t position, std::int64_t limit,
                Jp2Box& box)
{
    unsigned char field[16];
    if (limit - position < 8 || !ReadAt(in, fileSize, position, field, 8)) {
        return false;
    }
    std::uint64_t length = BigEndian(field, 4);
    box.type = BigEndian(field + 4, 4);
    std::int64_t headerBytes = 8;
    if (length == 1) {  // the length follows in 8 bytes
        if (limit - position < 16 || !ReadAt(in, fileSize, position + 8, field + 8, 8)) {
            return false;
        }
        length = Unsigned(field + 8, 8, true);
        headerBytes = 16;
    } else if (length == 0) {  // up to the end
        length = static_cast<std::uint64_t>(limit - position);
    }
    if (length < static_cast<std::uint64_t>(headerBytes) ||
        length > static_cast<std::uint64_t>(limit - position)) {
        return false;
    }
    box.contentStart = position + headerBytes;
    box.end = position + static_cast<std::int64_t>(length);
    return true;
}

constexpr int kJp2MaxBoxes = 256;

bool FindJp2Box(std::istream& in, std::int64_t fileSize, std::int64_t position, std::int64_t limit,
                std::uint32_t type, Jp2Box& box)
{
    for (int k = 0; k < kJp2MaxBoxes && ReadJp2Box(in, fileSize, position, limit, box); ++k) {
        if (box.type == type) {
            return true;
        }
        position = box.end;
    }
    return false;
}

}  // namespace

// The image header box inside the JP2 header box: height, then width.
void ReadJp2(const HeaderInput& input, ImageHeader& header)
{
    std::istream& in = input.in;
    const std::int64_t fileSize = input.fileSize;
    header.format = ImageHeader::Format::Jpeg2000;
    constexpr std::uint32_t kHeaderBox = 0x6A703268;       // "jp2h"
    constexpr std::uint32_t kImageHeaderBox = 0x69686472;  // "ihdr"
    Jp2Box jp2h;
    Jp2Box ihdr;
    unsigned char size[8];
    if (FindJp2Box(in, fileSize, 12, fileSize, kHeaderBox, jp2h) &&
        FindJp2Box(in, fileSize, jp2h.contentStart, jp2h.end, kImageHeaderBox, ihdr) &&
        ihdr.end - ihdr.contentStart >= 8 && ReadAt(in, fileSize, ihdr.contentStart, size, 8)) {
        DeclareSize(header, BigEndian(size + 4, 4), BigEndian(size, 4));
    }
}

// A raw codestream starts with its SIZ segment: the reference grid less the image's offset on it.
void ReadJ2k(const HeaderInput& input, ImageHeader& header)
{
    const unsigned char* start = input.start;
    header.format = ImageHeader::Format::Jpeg2000;
    const std::int64_t width = static_cast<std::int64_t>(BigEndian(start + 8, 4)) - BigEndian(start + 16, 4);
    const std::int64_t height =
        static_cast<std::int64_t>(BigEndian(start + 12, 4)) - BigEndian(start + 20, 4);
    DeclareSize(header, width, height);
}

}  // namespace vitralis::header
