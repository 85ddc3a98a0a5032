#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <string>

#include "imagefiles/header/format_headers.h"
#include "imagefiles/header/header_reading.h"

namespace vitralis::header {

namespace {

using Completeness = ImageHeader::Completeness;
using Format = ImageHeader::Format;

// One number of a netpbm header, read as the decoder reads it: blanks and '#' comments
// (to the end of the line) before it, then decimal digits only; the byte after the digits
// is consumed. Anything else where a number must start, or a value past INT_MAX, is an error.
bool ReadPnmNumber(const unsigned char* start, std::size_t size, std::size_t& position, std::int64_t& value)
{
    while (position < size && !std::isdigit(start[position])) {
        if (start[position] == '#') {
            while (position < size && start[position] != '\n' && start[position] != '\r') {
                ++position;
            }
            ++position;
        } else if (std::isspace(start[position])) {
            ++position;
        } else {
            return false;
        }
    }
    value = 0;
    while (position < size && std::isdigit(start[position])) {
        value = value * 10 + (start[position] - '0');
        if (value > std::numeric_limits<int>::max()) {
            return false;
        }
        ++position;
    }
    if (position >= size) {
        return false;  // the header runs past what was read
    }
    ++position;
    return true;
}

// A number of a PFM header: the bytes up to the next blank, taken by atoi, as its decoder does.
bool ReadPfmNumber(const unsigned char* start, std::size_t size, std::size_t& position, std::int64_t& value)
{
    std::string token;
    while (position < size && !std::isspace(start[position])) {
        if (start[position] >= 128) {
            return false;  // the decoder refuses bytes outside ASCII in its header
        }
        token += static_cast<char>(start[position++]);
    }
    if (position >= size) {
        return false;
    }
    ++position;
    value = std::strtol(token.c_str(), nullptr, 10);
    value = std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return true;
}

}  // namespace

// The netpbm family and PFM: an ASCII header of numbers, then (for the binary kinds) raw samples.
void ReadPnm(const HeaderInput& input, ImageHeader& header)
{
    const std::int64_t fileSize = input.fileSize;
    const unsigned char* start = input.start;
    const std::size_t startSize = input.startSize;
    const char kind = static_cast<char>(start[1]);
    const bool pfm = kind == 'f' || kind == 'F';
    header.format = pfm ? Format::Pfm : Format::Pnm;
    const int fields = (kind == '1' || kind == '4') ? 2 : 3;
    std::int64_t values[3] = {0, 0, 0};
    // The PFM decoder takes exactly one line break after the signature.
    std::size_t position = pfm ? 3 : 2;
    if (pfm && start[2] != '\n') {
        header.completeness = Completeness::Damaged;
        return;
    }
    for (int field = 0; field < fields; ++field) {
        const bool read = pfm ? ReadPfmNumber(start, startSize, position, values[field])
                              : ReadPnmNumber(start, startSize, position, values[field]);
        if (!read) {
            if (position < startSize) {
                header.completeness = Completeness::Damaged;
            } else if (static_cast<std::int64_t>(startSize) >= fileSize) {
                header.completeness = Completeness::Truncated;
            }
            // else: a header longer than what was read is left to the decoder
            return;
        }
    }
    const bool valid =
        pfm ? values[0] > 0 && values[1] > 0
            : values[0] > 0 && values[1] > 0 && (fields == 2 || (values[2] > 0 && values[2] <= 65535));
    if (!valid) {
        header.completeness = Completeness::Damaged;
        return;
    }
    header.width = values[0];
    header.height = values[1];
    const std::int64_t dataStart = static_cast<std::int64_t>(position);
    const std::int64_t wide = values[2] > 255 ? 2 : 1;
    const std::int64_t pixels = SaturatingProduct(header.width, header.height);
    std::int64_t dataBytes = -1;
    switch (kind) {
    case '4':
        dataBytes = SaturatingProduct((header.width + 7) / 8, header.height);
        break;
    case '5':
        dataBytes = SaturatingProduct(pixels, wide);
        break;
    case '6':
        dataBytes = SaturatingProduct(pixels, 3 * wide);
        break;
    case 'f':
        dataBytes = SaturatingProduct(pixels, 4);
        break;
    case 'F':
        dataBytes = SaturatingProduct(pixels, 12);
        break;
    default:
        break;  // ASCII samples: no size to check
    }
    if (dataBytes >= 0) {
        header.completeness = AtLeast(fileSize, SaturatingSum(dataStart, dataBytes));
    }
}

}  // namespace vitralis::header
