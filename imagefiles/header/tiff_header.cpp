#include <algorithm>
#include <limits>
#include <vector>

#include "imagefiles/header/byte_order.h"
#include "imagefiles/header/format_headers.h"
#include "imagefiles/header/header_reading.h"

namespace vitralis::header {

namespace {

// A 64-bit side past 32 bits stays past them, and so is refused by DeclareSize.
std::int64_t ClampedSide(std::uint64_t value)
{
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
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

}  // namespace

// The first directory's ImageWidth and ImageLength. libtiff writes the directory after the
// strips, so it is sought wherever the header points.
void ReadTiff(const HeaderInput& input, ImageHeader& header)
{
    const unsigned char* start = input.start;
    header.format = ImageHeader::Format::Tiff;
    const bool bigEndian = start[0] == 'M';
    const bool big = Unsigned(start + 2, 2, bigEndian) == 43;
    if (big && (Unsigned(start + 4, 2, bigEndian) != 8 || Unsigned(start + 6, 2, bigEndian) != 0)) {
        return;  // BigTIFF gives the size of its offsets: 8 bytes, then two zero bytes
    }
    const int countBytes = big ? 8 : 2;
    const int entryBytes = big ? 20 : 12;
    const std::uint64_t directory = Unsigned(start + (big ? 8 : 4), big ? 8 : 4, bigEndian);
    unsigned char countField[8];
    if (!ReadAt(input.in, input.fileSize, directory, countField, countBytes)) {
        return;
    }
    const std::uint64_t count = Unsigned(countField, countBytes, bigEndian);
    if (count == 0 || count > kTiffMaxEntries) {
        return;
    }
    std::vector<unsigned char> entries(count * entryBytes);
    if (!ReadAt(input.in, input.fileSize, directory + countBytes, entries.data(), entries.size())) {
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

}  // namespace vitralis::header
