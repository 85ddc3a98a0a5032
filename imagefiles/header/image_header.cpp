#include "imagefiles/header/image_header.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

namespace vitralis {

namespace {

using Format = ImageHeader::Format;
using Completeness = ImageHeader::Completeness;

std::uint32_t BigEndian(const unsigned char* p, int bytes)
{
    std::uint32_t value = 0;
    for (int k = 0; k < bytes; ++k) {
        value = (value << 8) | p[k];
    }
    return value;
}

std::uint32_t LittleEndian(const unsigned char* p, int bytes)
{
    std::uint32_t value = 0;
    for (int k = bytes - 1; k >= 0; --k) {
        value = (value << 8) | p[k];
    }
    return value;
}

// Up to 8 bytes, in the byte order the file states (TIFF has both).
std::uint64_t Unsigned(const unsigned char* p, int bytes, bool bigEndian)
{
    std::uint64_t value = 0;
    for (int k = 0; k < bytes; ++k) {
        value = (value << 8) | p[bigEndian ? k : bytes - 1 - k];
    }
    return value;
}

// Reads `size` bytes at `position` of a file of `fileSize` bytes; false where it ends first.
bool ReadAt(std::istream& in, std::int64_t fileSize, std::uint64_t position, unsigned char* out,
            std::size_t size)
{
    if (position > static_cast<std::uint64_t>(fileSize) ||
        size > static_cast<std::uint64_t>(fileSize) - position) {
        return false;
    }
    in.clear();
    in.seekg(static_cast<std::streamoff>(position));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size)));
}

// Both sides or neither: the decoders keep sizes in an int, and refuse zero.
void DeclareSize(ImageHeader& header, std::int64_t width, std::int64_t height)
{
    constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
    if (width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide) {
        header.width = width;
        header.height = height;
    }
}

// A 64-bit side past 32 bits stays past them, and so is refused by DeclareSize.
std::int64_t ClampedSide(std::uint64_t value)
{
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

Completeness AtLeast(std::int64_t fileSize, std::int64_t declaredSize)
{
    return fileSize >= declaredSize ? Completeness::Complete : Completeness::Truncated;
}

// Sizes past what any file can hold saturate here instead of overflowing.
constexpr std::int64_t kUnstorable = std::numeric_limits<std::int64_t>::max();

std::int64_t SaturatingProduct(std::int64_t a, std::int64_t b)
{
    std::int64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kUnstorable : product;
}

std::int64_t SaturatingSum(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kUnstorable : sum;
}

// Walks the chunks up to IEND; each step is one seek.
void ReadPng(std::istream& in, std::int64_t fileSize, const unsigned char* start, ImageHeader& header)
{
    header.format = Format::Png;
    if (std::memcmp(start + 12, "IHDR", 4) != 0) {
        return;
    }
    header.width = BigEndian(start + 16, 4);
    header.height = BigEndian(start + 20, 4);
    std::int64_t position = 8;
    while (position + 8 <= fileSize) {
        unsigned char chunk[8];
        in.seekg(position);
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) {
            break;
        }
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
            header.completeness = Completeness::Complete;
            return;
        }
        position = SaturatingSum(position, 12 + static_cast<std::int64_t>(BigEndian(chunk, 4)));
    }
    header.completeness = Completeness::Truncated;
}

// Follows the markers through every scan to EOI. Inside entropy-coded data a 0xFF byte is
// always stuffed (FF 00) or a restart marker, so the first other marker ends the scan.
void ReadJpeg(std::istream& in, ImageHeader& header)
{
    header.format = Format::Jpeg;
    std::streambuf& data = *in.rdbuf();
    data.pubseekpos(2);
    constexpr int kEnd = std::char_traits<char>::eof();
    header.completeness = Completeness::Truncated;
    std::vector<char> segment(65535);
    int c = data.sbumpc();
    while (c != kEnd) {
        if (c != 0xFF) {
            return;  // not a marker where one must be
        }
        int marker = data.sbumpc();
        while (marker == 0xFF) {
            marker = data.sbumpc();
        }
        if (marker == kEnd) {
            return;
        }
        if (marker == 0xD9) {
            header.completeness = Completeness::Complete;
            return;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            c = data.sbumpc();
            continue;
        }
        unsigned char lengthBytes[2];
        if (data.sgetn(reinterpret_cast<char*>(lengthBytes), 2) != 2) {
            return;
        }
        const int length = static_cast<int>(BigEndian(lengthBytes, 2));
        if (length < 2) {
            return;
        }
        if (data.sgetn(segment.data(), length - 2) != length - 2) {
            return;
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && header.width == 0 && length >= 7) {
            const auto* frameHeader = reinterpret_cast<const unsigned char*>(segment.data());
            header.height = BigEndian(frameHeader + 1, 2);
            header.width = BigEndian(frameHeader + 3, 2);
        }
        c = data.sbumpc();
        if (marker != 0xDA) {
            continue;
        }
        // Entropy-coded data of the scan just started.
        while (c != kEnd) {
            if (c == 0xFF) {
                const int next = data.sgetc();
                if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) {
                    break;
                }
                data.sbumpc();
            }
            c = data.sbumpc();
        }
    }
}

void ReadBmp(std::int64_t fileSize, const unsigned char* start, ImageHeader& header)
{
    header.format = Format::Bmp;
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
        header.completeness = AtLeast(fileSize, declaredSize);
    }
}

void ReadWebP(std::int64_t fileSize, const unsigned char* start, ImageHeader& header)
{
    header.format = Format::WebP;
    header.completeness = AtLeast(fileSize, 8 + static_cast<std::int64_t>(LittleEndian(start + 4, 4)));
    if (std::memcmp(start + 12, "VP8X", 4) == 0) {
        header.width = 1 + static_cast<std::int64_t>(LittleEndian(start + 24, 3));
        header.height = 1 + static_cast<std::int64_t>(LittleEndian(start + 27, 3));
    } else if (std::memcmp(start + 12, "VP8L", 4) == 0 && start[20] == 0x2F) {
        const std::uint32_t bits = LittleEndian(start + 21, 4);
        header.width = 1 + static_cast<std::int64_t>(bits & 0x3FFF);
        header.height = 1 + static_cast<std::int64_t>((bits >> 14) & 0x3FFF);
    } else if (std::memcmp(start + 12, "VP8 ", 4) == 0 && start[23] == 0x9D && start[24] == 0x01 &&
               start[25] == 0x2A) {
        header.width = LittleEndian(start + 26, 2) & 0x3FFF;
        header.height = LittleEndian(start + 28, 2) & 0x3FFF;
    }
}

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

// The netpbm family and PFM: an ASCII header of numbers, then (for the binary kinds) raw samples.
void ReadPnm(std::int64_t fileSize, const unsigned char* start, std::size_t startSize, ImageHeader& header)
{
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

void ReadSunRaster(std::int64_t fileSize, const unsigned char* start, ImageHeader& header)
{
    header.format = Format::SunRaster;
    header.width = BigEndian(start + 4, 4);
    header.height = BigEndian(start + 8, 4);
    const std::int64_t dataLength = BigEndian(start + 16, 4);
    const std::int64_t mapLength = BigEndian(start + 28, 4);
    if (dataLength != 0) {
        header.completeness = AtLeast(fileSize, 32 + mapLength + dataLength);
    }
}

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

// The logical screen, then the blocks up to the first image and through that image's data.
void ReadGif(std::istream& in, const unsigned char* start, ImageHeader& header)
{
    header.format = Format::Gif;
    header.width = LittleEndian(start + 6, 2);
    header.height = LittleEndian(start + 8, 2);
    std::streambuf& data = *in.rdbuf();
    data.pubseekpos(13 + GifColourMapBytes(start[10]));
    constexpr int kEnd = std::char_traits<char>::eof();
    for (;;) {
        const int introducer = data.sbumpc();
        if (introducer == kEnd) {
            header.completeness = Completeness::Truncated;
            return;
        }
        if (introducer == 0x21) {
            if (data.sbumpc() == kEnd || !SkipSubBlocks(data)) {
                header.completeness = Completeness::Truncated;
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
        header.completeness = Completeness::Truncated;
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
    header.completeness = whole ? Completeness::Complete : Completeness::Truncated;
}

// libtiff refuses a directory with more entries than this.
constexpr std::uint64_t kTiffMaxEntries = 4096;

// The one SHORT, LONG or (BigTIFF only) LONG8 value of a directory entry, kept in the entry
// itself; 0, which declares nothing, for any other kind or count.
std::int64_t TiffEntryValue(const unsigned char* entry, bool big, bool bigEndian)
{
    const int fieldBytes = big ? 8 : 4;
    if (Unsigned(entry + 4, fieldBytes, bigEndian) != 1) {
        return 0;
    }
    const unsigned char* value = entry + 4 + fieldBytes;
    switch (Unsigned(entry + 2, 2, bigEndian)) {
    case 3:
        return static_cast<std::int64_t>(Unsigned(value, 2, bigEndian));
    case 4:
        return static_cast<std::int64_t>(Unsigned(value, 4, bigEndian));
    case 16:
        return big ? ClampedSide(Unsigned(value, 8, bigEndian)) : 0;
    default:
        return 0;
    }
}

// The first directory's ImageWidth and ImageLength. libtiff writes the directory after the
// strips, so it is sought wherever the header points.
void ReadTiff(std::istream& in, std::int64_t fileSize, const unsigned char* start, ImageHeader& header)
{
    header.format = Format::Tiff;
    const bool bigEndian = start[0] == 'M';
    const bool big = Unsigned(start + 2, 2, bigEndian) == 43;
    if (big && (Unsigned(start + 4, 2, bigEndian) != 8 || Unsigned(start + 6, 2, bigEndian) != 0)) {
        return;  // BigTIFF gives the size of its offsets: 8 bytes, then two zero bytes
    }
    const int countBytes = big ? 8 : 2;
    const int entryBytes = big ? 20 : 12;
    const std::uint64_t directory = Unsigned(start + (big ? 8 : 4), big ? 8 : 4, bigEndian);
    unsigned char countField[8];
    if (!ReadAt(in, fileSize, directory, countField, countBytes)) {
        return;
    }
    const std::uint64_t count = Unsigned(countField, countBytes, bigEndian);
    if (count == 0 || count > kTiffMaxEntries) {
        return;
    }
    std::vector<unsigned char> entries(count * entryBytes);
    if (!ReadAt(in, fileSize, directory + countBytes, entries.data(), entries.size())) {
        return;
    }
    // libtiff takes the first entry of each tag; -1 until one is seen.
    std::int64_t width = -1;
    std::int64_t height = -1;
    for (std::uint64_t k = 0; k < count; ++k) {
        const unsigned char* entry = entries.data() + k * entryBytes;
        const std::uint64_t tag = Unsigned(entry, 2, bigEndian);
        std::int64_t* seen = tag == 256 ? &width : tag == 257 ? &height : nullptr;
        if (seen != nullptr && *seen < 0) {
            *seen = TiffEntryValue(entry, big, bigEndian);
        }
    }
    DeclareSize(header, width, height);
}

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

// The first line (its content unchecked), lines up to the empty one with the one format the
// decoder takes among them, then the resolution line.
void ReadHdr(std::istream& in, ImageHeader& header)
{
    header.format = Format::Hdr;
    std::streambuf& data = *in.rdbuf();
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

// The first part's attributes, each a name, a type, a size and a value, up to dataWindow.
void ReadExr(std::istream& in, std::int64_t fileSize, ImageHeader& header)
{
    header.format = Format::Exr;
    std::streambuf& data = *in.rdbuf();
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
        if (position > fileSize) {
            return;
        }
        data.pubseekpos(position);
    }
}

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

// The image header box inside the JP2 header box: height, then width.
void ReadJp2(std::istream& in, std::int64_t fileSize, ImageHeader& header)
{
    header.format = Format::Jpeg2000;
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
void ReadJ2k(const unsigned char* start, ImageHeader& header)
{
    header.format = Format::Jpeg2000;
    const std::int64_t width = static_cast<std::int64_t>(BigEndian(start + 8, 4)) - BigEndian(start + 16, 4);
    const std::int64_t height =
        static_cast<std::int64_t>(BigEndian(start + 12, 4)) - BigEndian(start + 20, 4);
    DeclareSize(header, width, height);
}

}  // namespace

ImageHeader ReadImageHeader(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        return ImageHeader{};
    }
    return ReadImageHeader(in);
}

ImageHeader ReadImageHeader(std::istream& in)
{
    ImageHeader header;
    in.seekg(0, std::ios::end);
    const std::int64_t fileSize = in.tellg();
    if (fileSize < 0) {
        return header;
    }
    in.seekg(0);
    // Enough for every fixed header and for netpbm headers with a few comment lines.
    std::array<unsigned char, 4096> start{};
    in.read(reinterpret_cast<char*>(start.data()), start.size());
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    in.clear();
    const unsigned char* s = start.data();

    if (got >= 24 && std::memcmp(s, "\x89PNG\r\n\x1a\n", 8) == 0) {
        ReadPng(in, fileSize, s, header);
    } else if (got >= 3 && s[0] == 0xFF && s[1] == 0xD8 && s[2] == 0xFF) {
        ReadJpeg(in, header);
    } else if (got >= 26 && s[0] == 'B' && s[1] == 'M') {
        ReadBmp(fileSize, s, header);
    } else if (got >= 30 && std::memcmp(s, "RIFF", 4) == 0 && std::memcmp(s + 8, "WEBP", 4) == 0) {
        ReadWebP(fileSize, s, header);
    } else if (got >= 3 && s[0] == 'P' && std::strchr("123456fF", s[1]) != nullptr && s[1] != '\0' &&
               std::isspace(s[2])) {
        ReadPnm(fileSize, s, got, header);
    } else if (got >= 32 && BigEndian(s, 4) == 0x59A66A95u) {
        ReadSunRaster(fileSize, s, header);
    } else if (got >= 13 && (std::memcmp(s, "GIF87a", 6) == 0 || std::memcmp(s, "GIF89a", 6) == 0)) {
        ReadGif(in, s, header);
    } else if (got >= 16 && (std::memcmp(s, "II*\0", 4) == 0 || std::memcmp(s, "MM\0*", 4) == 0 ||
                             std::memcmp(s, "II+\0", 4) == 0 || std::memcmp(s, "MM\0+", 4) == 0)) {
        ReadTiff(in, fileSize, s, header);
    } else if ((got >= 6 && std::memcmp(s, "#?RGBE", 6) == 0) ||
               (got >= 10 && std::memcmp(s, "#?RADIANCE", 10) == 0)) {
        ReadHdr(in, header);
    } else if (got >= 8 && std::memcmp(s, "\x76\x2f\x31\x01", 4) == 0) {
        ReadExr(in, fileSize, header);
    } else if (got >= 12 && std::memcmp(s, "\0\0\0\x0cjP  \r\n\x87\n", 12) == 0) {
        ReadJp2(in, fileSize, header);
    } else if (got >= 24 && std::memcmp(s, "\xff\x4f\xff\x51", 4) == 0) {
        ReadJ2k(s, header);
    }
    return header;
}

}  // namespace vitralis
