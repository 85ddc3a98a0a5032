// Our BMP reader against the image library's own reading of the same small files, built byte
// by byte: every variant it takes must come out pixel for pixel the same.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "imagefiles/readers/bmp_reader.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::TempDir;

// What a hand-built BMP says about itself. Offsets and sizes left at -1 are the true ones.
struct Bmp {
    // Twelve selects the short core header, whose width, height, planes and bit count are 2-byte
    // fields; any other value is written as given and picks the longer layout with 4-byte fields.
    std::int32_t headerSize = 40;
    std::int32_t width = 5;
    std::int32_t height = 3;
    int bits = 24;
    std::uint32_t compression = 0;
    std::int32_t coloursUsed = 0;
    int paletteEntries = -1;           // written after the header; -1: as many as the bits index
    std::vector<std::uint32_t> masks;  // 16-bit: after the header; 32-bit: in it, from byte 40
    // Written at byte 10 as where the rows begin; -1 puts it right after the header, masks and
    // palette.
    std::int64_t offset = -1;
    std::int64_t cutTo = -1;  // the file's length, when shorter than it should be
};

// Writes the low count bytes of value at position at, least significant first, and grows the
// string with zeros when it is too short: Put(s, 2, 0x1234, 2) sets s[2] to 0x34 and s[3] to 0x12.
void Put(std::string& bytes, std::size_t at, std::uint64_t value, int count)
{
    if (bytes.size() < at + count) {
        bytes.resize(at + count, '\0');
    }
    for (int k = 0; k < count; ++k) {
        bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xff);
    }
}

// Bytes that look like noise but are the same at every run.
std::string Noise(std::size_t count, std::uint32_t seed)
{
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        // Each step multiplies and adds fixed constants in wrapping 32-bit arithmetic and keeps
        // the top byte, so the same seed always gives the same bytes and a failure can be
        // reproduced.
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Lays out the file header, info header, 16-bit masks, palette and rows of noise in that order,
// and fills in the file size and pixel offset once the lengths are known.
std::string Build(const Bmp& bmp)
{
    std::string bytes = "BM";
    // The core layout has no compression, colour count or masks, so those fields of Bmp are
    // ignored for it.
    const bool core = bmp.headerSize == 12;
    if (core) {
        Put(bytes, 14, 12, 4);
        Put(bytes, 18, static_cast<std::uint32_t>(bmp.width), 2);
        Put(bytes, 20, static_cast<std::uint32_t>(bmp.height), 2);
        Put(bytes, 22, 1, 2);
        Put(bytes, 24, static_cast<std::uint32_t>(bmp.bits), 2);
    } else {
        Put(bytes, 14, static_cast<std::uint32_t>(bmp.headerSize), 4);
        Put(bytes, 18, static_cast<std::uint32_t>(bmp.width), 4);
        Put(bytes, 22, static_cast<std::uint32_t>(bmp.height), 4);
        Put(bytes, 26, 1, 2);
        Put(bytes, 28, static_cast<std::uint32_t>(bmp.bits), 2);
        Put(bytes, 30, bmp.compression, 4);
        Put(bytes, 46, static_cast<std::uint32_t>(bmp.coloursUsed), 4);
        // These go from byte 54, inside the header; the resize below keeps them only if the header
        // is at least 40 bytes plus 4 per mask, e.g. 56 for four masks.
        if (bmp.bits == 32) {
            for (std::size_t k = 0; k < bmp.masks.size(); ++k) {
                Put(bytes, 54 + 4 * k, bmp.masks[k], 4);
            }
        }
        // A header longer than the fields we write is padded with zeros, up to the longest
        // real one; one said to be longer still is followed by the rest of the file.
        bytes.resize(14 + static_cast<std::size_t>(std::clamp(bmp.headerSize, 36, 124)), '\0');
        // Appended after the padded header, so a 108-byte header puts them at byte 122, and a
        // 124-byte header with no masks has pixel noise right after it.
        if (bmp.bits == 16) {
            for (const std::uint32_t mask : bmp.masks) {
                Put(bytes, bytes.size(), mask, 4);
            }
        }
    }
    if (bmp.bits <= 8) {
        // Without paletteEntries this is 2 to the bits: 8-bit gives 256 entries, 1024 bytes in the
        // longer layout and 768 with the core layout's 3-byte entries.
        const int entries = bmp.paletteEntries >= 0 ? bmp.paletteEntries : 1 << bmp.bits;
        bytes += Noise(static_cast<std::size_t>(entries) * (core ? 3 : 4), 7);
    }
    const std::size_t pixels = bytes.size();
    // Negative heights mark top-down rows; negating in 64 bits keeps even the lowest 32-bit height
    // from overflowing.
    const std::int64_t rows = bmp.height < 0 ? -std::int64_t{bmp.height} : bmp.height;
    // Each row is rounded up to whole bytes, then to a multiple of 4: 5 pixels of 24 bits are 120
    // bits, 15 bytes, padded to 16; 13 pixels of 1 bit are 2 bytes, padded to 4. A negative width
    // counts as zero.
    const std::size_t pitch =
        ((static_cast<std::size_t>(std::max(bmp.width, 0)) * bmp.bits + 7) / 8 + 3) & ~std::size_t{3};
    // At most 64 rows are written, so the very tall case stays small and holds fewer rows than its
    // header claims.
    bytes += Noise(pitch * static_cast<std::size_t>(std::min<std::int64_t>(rows, 64)), 11);
    // The size field is set before any cut, so a cut file still claims its full length.
    Put(bytes, 2, bytes.size(), 4);
    // Only 4 bytes are kept: 0x80000000 is stored as is, and 1 << 30 points far past the end of
    // these small files.
    Put(bytes, 10,
        static_cast<std::uint64_t>(bmp.offset >= 0 ? bmp.offset : static_cast<std::int64_t>(pixels)), 4);
    if (bmp.cutTo >= 0) {
        bytes.resize(static_cast<std::size_t>(bmp.cutTo));
    }
    return bytes;
}

// Starts from the default 5 by 3, 24-bit file and lets the row change only the fields it tests.
Bmp With(std::function<void(Bmp&)> change)
{
    Bmp bmp;
    change(bmp);
    return bmp;
}

// What the reader must do with a file.
enum class Outcome {
    AsTheLibrary,  // a picture, the very one the library reads
    Unreadable,    // empty, and the library reads nothing either
    Left,          // nothing: the library's to read
};

struct Row {
    const char* name;
    Bmp bmp;
    Outcome outcome;
};

// A failed ASSERT here ends only this helper, so the test goes on to the next file; NORM_INF is
// the largest difference over all channels, so 0 means every value matches.
void ExpectSamePixels(const cv::Mat& ours, const cv::Mat& library)
{
    ASSERT_FALSE(library.empty());
    ASSERT_EQ(ours.type(), CV_8UC3);
    ASSERT_EQ(ours.size(), library.size());
    EXPECT_EQ(cv::norm(ours, library, cv::NORM_INF), 0);
}

TEST(BmpReader, ReadsWhatTheLibraryReadsAndLeavesTheRest)
{
    // Three groups in order: files both readers read, files both reject, and files left to the
    // library.
    const std::vector<Row> rows = {
        {"24-bit, bottom-up, rows padded", Bmp{}, Outcome::AsTheLibrary},
        {"24-bit, top-down", With([](Bmp& b) { b.height = -4; }), Outcome::AsTheLibrary},
        {"24-bit, one pixel", With([](Bmp& b) {
             b.width = 1;
             b.height = 1;
         }),
         Outcome::AsTheLibrary},
        {"32-bit", With([](Bmp& b) { b.bits = 32; }), Outcome::AsTheLibrary},
        {"32-bit fields, 40-byte header: masks ignored", With([](Bmp& b) {
             b.bits = 32;
             b.compression = 3;
         }),
         Outcome::AsTheLibrary},
        {"32-bit fields, plain masks in a 124-byte header", With([](Bmp& b) {
             b.bits = 32;
             b.compression = 3;
             b.headerSize = 124;
             b.masks = {0xff0000, 0xff00, 0xff, 0xff000000};
         }),
         Outcome::AsTheLibrary},
        {"32-bit fields, a mask missing: bytes as stored", With([](Bmp& b) {
             b.bits = 32;
             b.compression = 3;
             b.headerSize = 56;
             // Fits in a 56-byte header: 14 plus 56 is 70, the end of the fourth mask, which is
             // written at bytes 54 to 69.
             b.masks = {0xff, 0, 0xff0000, 0};
         }),
         Outcome::AsTheLibrary},
        {"8-bit, full palette", With([](Bmp& b) {
             b.bits = 8;
             b.height = -3;
         }),
         Outcome::AsTheLibrary},
        {"8-bit, 5 colours: the other indices black", With([](Bmp& b) {
             b.bits = 8;
             b.coloursUsed = 5;
             b.paletteEntries = 5;
         }),
         Outcome::AsTheLibrary},
        {"4-bit, odd width", With([](Bmp& b) {
             b.bits = 4;
             b.width = 7;
         }),
         Outcome::AsTheLibrary},
        {"1-bit, width past a byte", With([](Bmp& b) {
             b.bits = 1;
             b.width = 13;
             b.height = -2;
         }),
         Outcome::AsTheLibrary},
        {"1-bit, 256 colours listed", With([](Bmp& b) {
             b.bits = 1;
             b.coloursUsed = 256;
             b.paletteEntries = 256;
         }),
         Outcome::AsTheLibrary},
        {"16-bit 5-5-5", With([](Bmp& b) {
             b.bits = 16;
             b.width = 3;
         }),
         Outcome::AsTheLibrary},
        {"16-bit fields 5-6-5", With([](Bmp& b) {
             b.bits = 16;
             b.compression = 3;
             // Three 4-byte masks after the 40-byte header, at bytes 54 to 65, so the rows start
             // at 66.
             b.masks = {0xf800, 0x7e0, 0x1f};
         }),
         Outcome::AsTheLibrary},
        {"16-bit fields 5-5-5", With([](Bmp& b) {
             b.bits = 16;
             b.compression = 3;
             b.masks = {0x7c00, 0x3e0, 0x1f};
         }),
         Outcome::AsTheLibrary},
        {"16-bit fields read after a 108-byte header", With([](Bmp& b) {
             b.bits = 16;
             b.compression = 3;
             b.headerSize = 108;
             b.masks = {0xf800, 0x7e0, 0x1f};
         }),
         Outcome::AsTheLibrary},
        {"12-byte header, 24-bit", With([](Bmp& b) { b.headerSize = 12; }), Outcome::AsTheLibrary},
        {"12-byte header, 8-bit, 3-byte entries", With([](Bmp& b) {
             b.headerSize = 12;
             b.bits = 8;
         }),
         Outcome::AsTheLibrary},
        {"12-byte header, 1-bit", With([](Bmp& b) {
             b.headerSize = 12;
             b.bits = 1;
             b.width = 9;
         }),
         Outcome::AsTheLibrary},
        {"odd header sizes read as the 40-byte one", With([](Bmp& b) { b.headerSize = 37; }),
         Outcome::AsTheLibrary},
        {"108-byte header, 8-bit", With([](Bmp& b) {
             b.headerSize = 108;
             b.bits = 8;
         }),
         Outcome::AsTheLibrary},
        {"pixels said to start inside the header", With([](Bmp& b) { b.offset = 2; }), Outcome::AsTheLibrary},
        {"a header said to reach past the file, rows where the offset says",
         With([](Bmp& b) { b.headerSize = 1 << 20; }), Outcome::AsTheLibrary},

        {"header of 20 bytes", With([](Bmp& b) { b.headerSize = 20; }), Outcome::Unreadable},
        {"header of 0 bytes", With([](Bmp& b) { b.headerSize = 0; }), Outcome::Unreadable},
        {"header of negative size", With([](Bmp& b) { b.headerSize = -40; }), Outcome::Unreadable},
        {"compressed as JPEG", With([](Bmp& b) { b.compression = 4; }), Outcome::Unreadable},
        {"fields on 24 bits", With([](Bmp& b) { b.compression = 3; }), Outcome::Unreadable},
        {"16-bit fields of another layout", With([](Bmp& b) {
             b.bits = 16;
             b.compression = 3;
             b.masks = {0xf00, 0xf0, 0xf};
         }),
         Outcome::Unreadable},
        {"16-bit fields only within a 124-byte header: pixels taken for masks", With([](Bmp& b) {
             b.bits = 16;
             b.compression = 3;
             // No masks follow the header, so what sits where masks would be is the first pixel
             // noise.
             b.headerSize = 124;
         }),
         Outcome::Unreadable},
        {"2-bit", With([](Bmp& b) {
             b.bits = 2;
             b.paletteEntries = 4;
         }),
         Outcome::Unreadable},
        {"more than 256 colours", With([](Bmp& b) {
             b.bits = 8;
             b.coloursUsed = 300;
             b.paletteEntries = 300;
         }),
         Outcome::Unreadable},
        {"negative colour count", With([](Bmp& b) {
             b.bits = 8;
             // Written as 0xffffffff at byte 46; the palette still holds the default 256 entries.
             b.coloursUsed = -1;
         }),
         Outcome::Unreadable},
        {"zero width", With([](Bmp& b) { b.width = 0; }), Outcome::Unreadable},
        {"negative width", With([](Bmp& b) { b.width = -5; }), Outcome::Unreadable},
        {"zero height", With([](Bmp& b) { b.height = 0; }), Outcome::Unreadable},
        {"12-byte header, 16-bit", With([](Bmp& b) {
             b.headerSize = 12;
             b.bits = 16;
         }),
         Outcome::Unreadable},
        {"pixels past the end", With([](Bmp& b) { b.offset = 1 << 30; }), Outcome::Unreadable},
        {"pixels at a negative offset", With([](Bmp& b) { b.offset = 0x80000000LL; }), Outcome::Unreadable},
        {"last row one byte short", With([](Bmp& b) { b.cutTo = 54 + 16 * 3 - 1; }), Outcome::Unreadable},
        {"rows missing", With([](Bmp& b) { b.cutTo = 54 + 16; }), Outcome::Unreadable},
        {"palette cut", With([](Bmp& b) {
             b.bits = 8;
             // The 1024-byte palette starts at 54, so cutting at 554 ends the file inside it.
             b.cutTo = 54 + 500;
         }),
         Outcome::Unreadable},
        {"16-bit masks cut", With([](Bmp& b) {
             b.bits = 16;
             b.compression = 3;
             b.masks = {0xf800, 0x7e0, 0x1f};
             // The masks take bytes 54 to 65; cutting at 60 keeps the first mask and half of the
             // second.
             b.cutTo = 60;
         }),
         Outcome::Unreadable},
        {"info header cut", With([](Bmp& b) { b.cutTo = 40; }), Outcome::Unreadable},
        {"file header cut", With([](Bmp& b) { b.cutTo = 12; }), Outcome::Unreadable},

        {"run-length 8-bit", With([](Bmp& b) {
             b.bits = 8;
             b.compression = 1;
         }),
         Outcome::Left},
        {"run-length 4-bit", With([](Bmp& b) {
             b.bits = 4;
             b.compression = 2;
         }),
         Outcome::Left},
        {"32-bit fields, other masks", With([](Bmp& b) {
             b.bits = 32;
             b.compression = 3;
             b.headerSize = 108;
             // The same four masks as the readable 124-byte case, but with the first and third
             // swapped.
             b.masks = {0xff, 0xff00, 0xff0000, 0};
         }),
         Outcome::Left},
        {"wider than the library takes", With([](Bmp& b) {
             // A single row of 2^20 plus 1 pixels, 3,145,732 bytes once padded.
             b.width = (1 << 20) + 1;
             b.height = 1;
         }),
         Outcome::Left},
        {"taller than the library takes", With([](Bmp& b) {
             b.width = 1;
             // A top-down file one pixel wide; only 64 of its rows are written.
             b.height = -((1 << 20) + 1);
         }),
         Outcome::Left},
    };
    // Each row gets its own numbered file, so no read sees a file left by another row.
    const TempDir dir;
    int k = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = dir / (std::to_string(k++) + ".bmp");
        testing::WriteBytes(file, Build(row.bmp));
        // An empty optional means the file is not ours to read; an empty Mat means we took it and
        // found it unusable.
        const std::optional<cv::Mat> ours = ReadBmpFile(file);
        switch (row.outcome) {
        case Outcome::AsTheLibrary:
            ASSERT_TRUE(ours.has_value());
            ExpectSamePixels(*ours, cv::imread(file, cv::IMREAD_COLOR));
            break;
        case Outcome::Unreadable:
            ASSERT_TRUE(ours.has_value());
            EXPECT_TRUE(ours->empty());
            // The library must agree the file is unreadable, so our refusals never drop a picture
            // it could show.
            EXPECT_TRUE(cv::imread(file, cv::IMREAD_COLOR).empty());
            break;
        case Outcome::Left:
            EXPECT_FALSE(ours.has_value());
            break;
        }
    }
}

TEST(BmpReader, ReadsTheLibrarysOwnFiles)
{
    const TempDir dir;
    // Grey and alpha pictures as well as colour; our reader must still give the 3-channel picture
    // the library reads, and the largest is 700 by 600.
    const std::vector<std::pair<const char*, cv::Mat>> pictures = {
        {"colour.bmp", testing::TestPicture(13, 7)},
        {"grey.bmp", testing::TestPicture(13, 7, CV_8UC1)},
        {"alpha.bmp", testing::TestPicture(6, 5, CV_8UC4)},
        {"rows-past-a-mebibyte.bmp", testing::TestPicture(700, 600)},
    };
    for (const auto& [name, picture] : pictures) {
        SCOPED_TRACE(name);
        testing::WritePicture(dir / name, picture);
        const std::optional<cv::Mat> ours = ReadBmpFile(dir / name);
        ASSERT_TRUE(ours.has_value());
        ExpectSamePixels(*ours, cv::imread(dir / name, cv::IMREAD_COLOR));
    }
}

TEST(BmpReader, LeavesWhatIsNoBmp)
{
    const TempDir dir;
    // Starts with GIF's signature, not BM, so our reader must decline it and leave it to the
    // library.
    testing::WriteBytes(dir / "not.bmp", "GIF89a");
    EXPECT_FALSE(ReadBmpFile(dir / "not.bmp").has_value());
    // A file that does not exist is declined too, not reported as an empty picture.
    EXPECT_FALSE(ReadBmpFile(dir / "missing.bmp").has_value());
}

}  // namespace
}  // namespace vitralis
