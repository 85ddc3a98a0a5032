#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "imagefiles/header/format_headers.h"
#include "imagefiles/header/header_reading.h"

namespace vitralis::header {

namespace {

// One line as the Radiance decoder's fgets reads it into its 128-byte buffer: up to 127 bytes,
// through the line break. The decoder then sees it as a C string, up to any NUL byte.
bool ReadHdrLine(std::streambuf& data, std::int64_t& budget, std::string& line)
{
    constexpr int kEnd = std::char_traits<char>::eof();
    line.clear();
    while (line.size() < 127 && budget > 0) {
        const int c = data.sbumpc();
        if (c == kEnd) {
            break;
        }
        --budget;
        line += static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    if (line.empty() || (budget == 0 && line.back() != '\n')) {
        return false;
    }
    line.resize(std::strlen(line.c_str()));
    return true;
}

bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A %d of sscanf: blanks, a sign, digits. glibc takes the number as a long, saturating, and
// stores its low 32 bits in the int.
bool ScanInt(const std::string& text, std::size_t& position, std::int32_t& value)
{
    while (position < text.size() && IsBlank(text[position])) {
        ++position;
    }
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    if (position >= text.size() || !std::isdigit(static_cast<unsigned char>(text[position]))) {
        return false;
    }
    constexpr std::uint64_t kLongMagnitude = std::uint64_t{1} << 63;  // past LONG_MAX and up to -LONG_MIN
    std::uint64_t magnitude = 0;
    while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position]))) {
        magnitude =
            std::min(magnitude * 10 + static_cast<std::uint64_t>(text[position] - '0'), kLongMagnitude);
        ++position;
    }
    const std::uint64_t asLong =
        negative ? 0 - magnitude : std::min(magnitude, kLongMagnitude - 1);  // two's complement
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(asLong));
    return true;
}

// Matches the literal `word` after optional blanks, as a blank then characters in a format do.
bool ScanWord(const std::string& text, std::size_t& position, const char* word, bool blanksBefore)
{
    while (blanksBefore && position < text.size() && IsBlank(text[position])) {
        ++position;
    }
    const std::size_t length = std::strlen(word);
    if (text.compare(position, length, word) != 0) {
        return false;
    }
    position += length;
    return true;
}

// The resolution line as sscanf(line, "-Y %d +X %d", &height, &width) reads it.
bool ScanHdrResolution(const std::string& line, std::int32_t& width, std::int32_t& height)
{
    std::size_t position = 0;
    return ScanWord(line, position, "-Y", false) && ScanInt(line, position, height) &&
           ScanWord(line, position, "+X", true) && ScanInt(line, position, width);
}

// Radiance header lines can be long comments; a header past this is left to the decoder.
constexpr std::int64_t kHdrHeaderBudget = 64 * 1024;

}  // namespace

// The first line (its content unchecked), lines up to the empty one with the one format the
// decoder takes among them, then the resolution line.
void ReadHdr(const HeaderInput& input, ImageHeader& header)
{
    header.format = ImageHeader::Format::Hdr;
    std::streambuf& data = *input.in.rdbuf();
    data.pubseekpos(0);
    std::int64_t budget = kHdrHeaderBudget;
    std::string line;
    if (!ReadHdrLine(data, budget, line)) {
        return;
    }
    bool hasFormat = false;
    for (;;) {
        if (!ReadHdrLine(data, budget, line)) {
            return;
        }
        if (line == "\n") {
            break;
        }
        hasFormat = hasFormat || line == "FORMAT=32-bit_rle_rgbe\n";
    }
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (hasFormat && ReadHdrLine(data, budget, line) && ScanHdrResolution(line, width, height)) {
        DeclareSize(header, width, height);
    }
}

}  // namespace vitralis::header
