#include <string>

#include "imagefiles/header/byte_order.h"
#include "imagefiles/header/format_headers.h"
#include "imagefiles/header/header_reading.h"

namespace vitralis::header {

namespace {

// A name or type of an OpenEXR header: NUL-ended, at most 255 bytes with long names.
bool ReadExrString(std::streambuf& data, std::string& text)
{
    text.clear();
    for (;;) {
        const int c = data.sbumpc();
        if (c == std::char_traits<char>::eof() || text.size() > 255) {
            return false;
        }
        if (c == '\0') {
            return true;
        }
        text += static_cast<char>(c);
    }
}

// Attributes past these are not a header any writer makes.
constexpr int kExrMaxAttributes = 1024;
constexpr std::int64_t kExrHeaderBudget = 16 * 1024 * 1024;

}  // namespace

// The first part's attributes, each a name, a type, a size and a value, up to dataWindow.
void ReadExr(const HeaderInput& input, ImageHeader& header)
{
    header.format = ImageHeader::Format::Exr;
    std::streambuf& data = *input.in.rdbuf();
    std::int64_t position = 8;  // past the magic number and the version field
    data.pubseekpos(position);
    std::string name;
    std::string type;
    for (int attribute = 0; attribute < kExrMaxAttributes && position < kExrHeaderBudget; ++attribute) {
        unsigned char sizeField[4];
        if (!ReadExrString(data, name) || name.empty() || !ReadExrString(data, type) ||
            data.sgetn(reinterpret_cast<char*>(sizeField), 4) != 4) {
            return;
        }
        const std::int32_t size = static_cast<std::int32_t>(LittleEndian(sizeField, 4));
        if (size < 0) {
            return;
        }
        position += static_cast<std::int64_t>(name.size() + type.size()) + 6;
        if (name == "dataWindow") {
            unsigned char box[16];
            if (type != "box2i" || size != 16 || data.sgetn(reinterpret_cast<char*>(box), 16) != 16) {
                return;
            }
            const auto corner = [&box](int k) {
                return static_cast<std::int64_t>(static_cast<std::int32_t>(LittleEndian(box + 4 * k, 4)));
            };
            DeclareSize(header, corner(2) - corner(0) + 1, corner(3) - corner(1) + 1);
            return;
        }
        position += size;
        if (position > input.fileSize) {
            return;
        }
        data.pubseekpos(position);
    }
}

}  // namespace vitralis::header
