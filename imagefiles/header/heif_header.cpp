/*
 * Reads the size of a HEIF or AVIF file, and whether the file is whole, by walking ISO base media
 * boxes. ReadBox reads one box header within a limit. ReadHeif first checks that the top-level
 * boxes fill the file exactly. Then, in the first meta box, it finds the primary item (pitm), the
 * property container (ipco) and the associations (ipma). PropertiesOf turns the associations into
 * the primary item's property indices, and the walk through ipco takes the first of them that is
 * an ispe as the width and height.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "imagefiles/header/byte_order.h"
#include "imagefiles/header/format_headers.h"
#include "imagefiles/header/header_reading.h"

namespace vitralis::header {

namespace {

// An ISO base media box within [position, limit): its type and where its content starts and ends.
struct Box {
    std::uint32_t type = 0;
    // Set past the 8- or 16-byte box header. end is position plus the box's length, so end minus
    // contentStart is the size of the content.
    std::int64_t contentStart = 0;
    std::int64_t end = 0;
};

constexpr std::uint32_t Fourcc(const char (&code)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// False when the box does not fit in [position, limit) or in the file; `cut` tells the second.
bool ReadBox(std::istream& in, std::int64_t fileSize, std::int64_t position, std::int64_t limit, Box& box,
             bool& cut)
{
    cut = false;
    unsigned char field[16];
    // This fails when fewer than 8 bytes remain before the limit or the file ends first. cut is
    // true whenever any bytes remain in the range, so a stray tail of 1 to 7 bytes counts as cut.
    if (limit - position < 8 || !ReadAt(in, fileSize, position, field, 8)) {
        cut = limit - position > 0;
        return false;
    }
    std::uint64_t length = BigEndian(field, 4);
    box.type = BigEndian(field + 4, 4);
    std::int64_t headerBytes = 8;
    if (length == 1) {  // the length follows in 8 bytes
        if (limit - position < 16 || !ReadAt(in, fileSize, position + 8, field + 8, 8)) {
            cut = true;
            return false;
        }
        length = Unsigned(field + 8, 8, true);
        headerBytes = 16;
    } else if (length == 0) {  // up to the end
        length = static_cast<std::uint64_t>(limit - position);
    }
    // A length shorter than its own header, such as 2 to 7, or under 16 for the 8-byte form,
    // cannot be stepped over. It returns false with cut left false, which the top level reports as
    // Damaged.
    if (length < static_cast<std::uint64_t>(headerBytes)) {
        return false;
    }
    // Reached only after at least 8 bytes were found in the range, so the difference is positive.
    // With limit equal to fileSize, this case is a file that ends in the middle of a box.
    if (length > static_cast<std::uint64_t>(limit - position)) {
        cut = true;
        return false;
    }
    box.contentStart = position + headerBytes;
    box.end = position + static_cast<std::int64_t>(length);
    return true;
}

// Far more boxes than any picture's meta box holds at one level (a grid photo has a few dozen
// tiles, each with a handful of properties); keeps a hostile file's walk short.
constexpr int kMaxBoxes = 65536;
// The property associations are read whole: a few bytes per item.
constexpr std::int64_t kMaxAssociationBytes = std::int64_t{1} << 20;

// Brands are compared as big-endian numbers, the same way the file's brands are read.
bool Brand(std::uint32_t brand)
{
    for (const char* known :
         {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"}) {
        if (brand == BigEndian(reinterpret_cast<const unsigned char*>(known), 4)) {
            return true;
        }
    }
    return false;
}

// The primary item's 1-based property indices, from the associations box.
std::vector<std::uint32_t> PropertiesOf(const std::vector<unsigned char>& ipma, std::uint32_t item)
{
    std::vector<std::uint32_t> found;
    if (ipma.size() < 8) {
        return found;
    }
    // Version 0 stores item IDs in 2 bytes and later versions in 4. Flag bit 0 widens each
    // association from 1 byte to 2.
    const unsigned version = ipma[0];
    const bool wideIndices = (ipma[3] & 1) != 0;
    const std::uint32_t entries = BigEndian(ipma.data() + 4, 4);
    std::size_t at = 8;
    const std::size_t idBytes = version < 1 ? 2 : 4;
    for (std::uint32_t e = 0; e < entries; ++e) {
        // Each entry is checked against the bytes left before it is read. A short buffer or an
        // overstated entry count therefore stops the walk instead of reading past the end, and at
        // never passes size.
        if (ipma.size() - at < idBytes + 1) {
            break;
        }
        const std::uint32_t id = BigEndian(ipma.data() + at, static_cast<int>(idBytes));
        const unsigned count = ipma[at + idBytes];
        at += idBytes + 1;
        const std::size_t indexBytes = wideIndices ? 2 : 1;
        if (ipma.size() - at < count * indexBytes) {
            break;
        }
        // Every entry for the item is collected, not only the first.
        if (id == item) {
            for (unsigned k = 0; k < count; ++k) {
                const std::uint32_t value =
                    BigEndian(ipma.data() + at + k * indexBytes, static_cast<int>(indexBytes));
                // The top bit of each association is the essential flag; the mask keeps only the
                // index. For example, 0x8003 with wide indices gives index 3.
                found.push_back(value & (wideIndices ? 0x7FFFu : 0x7Fu));
            }
        }
        at += count * indexBytes;
    }
    return found;
}

}  // namespace

bool IsHeif(const unsigned char* start, std::size_t size)
{
    if (size < 16 || std::memcmp(start + 4, "ftyp", 4) != 0) {
        return false;
    }
    // The box's own length bounds the list of compatible brands, clipped to the bytes read. A
    // length under 20 leaves only the major brand to test.
    const std::size_t boxSize = std::min<std::size_t>(BigEndian(start, 4), size);
    if (Brand(BigEndian(start + 8, 4))) {
        return true;
    }
    // Compatible brands start at offset 16, after the major brand and the minor version.
    for (std::size_t at = 16; at + 4 <= boxSize; at += 4) {
        if (Brand(BigEndian(start + at, 4))) {
            return true;
        }
    }
    return false;
}

// Every top-level box must lie inside the file. The size is the primary item's spatial extent
// (before its rotation, which keeps the pixel count): a grid's is the whole picture's.
void ReadHeif(const HeaderInput& input, ImageHeader& header)
{
    std::istream& in = input.in;
    const std::int64_t fileSize = input.fileSize;
    header.format = ImageHeader::Format::Heif;
    Box meta;
    bool haveMeta = false;
    bool cut = false;
    std::int64_t position = 0;
    Box box;
    // Each top-level box must start where the last one ended and must fit in the file. A box cut
    // off by the end of the file marks the file Truncated; a malformed length marks it Damaged.
    for (int k = 0; k < kMaxBoxes && position < fileSize; ++k) {
        if (!ReadBox(in, fileSize, position, fileSize, box, cut)) {
            header.completeness =
                cut ? ImageHeader::Completeness::Truncated : ImageHeader::Completeness::Damaged;
            return;
        }
        // Only the first meta box is used.
        if (box.type == Fourcc("meta") && !haveMeta) {
            meta = box;
            haveMeta = true;
        }
        position = box.end;
    }
    // Reached when kMaxBoxes stopped the walk with bytes left over; the rest cannot be checked, so
    // the file counts as damaged.
    if (position < fileSize) {
        header.completeness = ImageHeader::Completeness::Damaged;
        return;
    }
    header.completeness = ImageHeader::Completeness::Damaged;  // until the primary item's size is found
    if (!haveMeta) {
        return;
    }
    // The meta box is a full box: version and flags come first.
    std::uint32_t primary = 0;
    bool havePrimary = false;
    Box ipco;
    bool haveProperties = false;
    std::vector<unsigned char> ipma;
    position = meta.contentStart + 4;
    for (int k = 0; k < kMaxBoxes && position < meta.end; ++k) {
        // Any failure inside meta returns with completeness still set to Damaged.
        if (!ReadBox(in, fileSize, position, meta.end, box, cut)) {
            return;
        }
        const std::int64_t content = box.end - box.contentStart;
        if (box.type == Fourcc("pitm") && content >= 6) {
            unsigned char field[8];
            if (!ReadAt(in, fileSize, box.contentStart, field, content >= 8 ? 8 : 6)) {
                return;
            }
            // A pitm of version 0 holds a 16-bit item ID at offset 4, and later versions hold a
            // 32-bit one. A non-zero version with only 6 bytes of content leaves the ID at 0.
            primary = field[0] == 0 ? BigEndian(field + 4, 2) : content >= 8 ? BigEndian(field + 4, 4) : 0;
            havePrimary = true;
        } else if (box.type == Fourcc("iprp")) {
            std::int64_t inner = box.contentStart;
            Box property;
            for (int p = 0; p < kMaxBoxes && inner < box.end; ++p) {
                if (!ReadBox(in, fileSize, inner, box.end, property, cut)) {
                    return;
                }
                const std::int64_t bytes = property.end - property.contentStart;
                if (property.type == Fourcc("ipco") && !haveProperties) {
                    ipco = property;
                    haveProperties = true;
                } else if (property.type == Fourcc("ipma") && ipma.empty() && bytes <= kMaxAssociationBytes) {
                    ipma.resize(static_cast<std::size_t>(bytes));
                    if (!ReadAt(in, fileSize, property.contentStart, ipma.data(), ipma.size())) {
                        return;
                    }
                }
                inner = property.end;
            }
        }
        position = box.end;
    }
    if (!havePrimary || !haveProperties) {
        return;
    }
    const std::vector<std::uint32_t> wanted = PropertiesOf(ipma, primary);
    // Property indices are 1-based and count every box in ipco, including boxes that are not ispe.
    // So index advances with each box walked.
    std::uint32_t index = 1;
    position = ipco.contentStart;
    for (int k = 0; k < kMaxBoxes && position < ipco.end; ++k, ++index) {
        if (!ReadBox(in, fileSize, position, ipco.end, box, cut)) {
            return;
        }
        // ispe content is 4 bytes of version and flags followed by a 32-bit width and a 32-bit
        // height, which makes 12 bytes at least.
        if (box.type == Fourcc("ispe") && box.end - box.contentStart >= 12 &&
            std::find(wanted.begin(), wanted.end(), index) != wanted.end()) {
            unsigned char extent[12];
            if (!ReadAt(in, fileSize, box.contentStart, extent, sizeof(extent))) {
                return;
            }
            DeclareSize(header, BigEndian(extent + 4, 4), BigEndian(extent + 8, 4));
            if (header.width > 0) {
                header.completeness = ImageHeader::Completeness::Complete;
            }
            // The first ispe that matches ends the walk, whether or not DeclareSize accepted its
            // sides.
            return;
        }
        position = box.end;
    }
}

}  // namespace vitralis::header
