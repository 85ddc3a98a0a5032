// The PNG reader against the image library's own loader, pixel for pixel, over small files of
// every kind libpng writes, and over damaged and oriented ones.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <png.h>
#include <zlib.h>

#include "imagefiles/readers/png_reader.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::TempDir;

// A pixel cap that no test file reaches, so the layout and damage tests compare decoding alone.
constexpr std::uint64_t kNoCap = UINT64_MAX;

// The header a test file gets. Bit depth and colour type go straight to png_set_IHDR, so they must
// form a pair that libpng accepts.
struct Layout {
    int width;
    int height;
    int bitDepth;
    int colorType;
    bool interlaced = false;
    int transparent = 0;  // palette entries with alpha, or 1 for a grey or RGB transparent colour
};

// Write callback for libpng. It appends each block libpng emits to the std::string registered as
// the io pointer, which builds the whole file in memory.
void Append(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), size);
}

// Nothing is held outside the string, so there is nothing to flush.
void Flush(png_structp) {}

// Random samples of every bit, so that each transformation meets every value.
std::string WritePng(const Layout& layout)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports a write error by jumping back here. The structures are then freed, the test
    // is marked failed and an empty string is returned.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test file";
        return {};
    }
    png_set_write_fn(png, &out, Append, Flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width), static_cast<png_uint_32>(layout.height),
                 layout.bitDepth, layout.colorType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The seed mixes width, depth and colour type, so each layout gets its own samples and they
    // repeat from run to run.
    std::mt19937 random(static_cast<unsigned>(layout.width * 131 + layout.bitDepth * 7 + layout.colorType));
    // The palette has as many entries as the bit depth can index, capped at 256: 1 << 2 = 4
    // entries for palette2, and 256 for 8 and 16 bits.
    std::vector<png_color> palette(std::size_t{1} << std::min(layout.bitDepth, 8));
    std::vector<png_byte> alphas(palette.size());
    for (std::size_t k = 0; k < palette.size(); ++k) {
        palette[k] = {static_cast<png_byte>(random()), static_cast<png_byte>(random()),
                      static_cast<png_byte>(random())};
        alphas[k] = static_cast<png_byte>(random());
    }
    // The transparent colour for grey and RGB files: grey and red are 1, green and blue are 0.
    png_color_16 colour{};
    colour.gray = colour.red = 1;
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        // Only the first `transparent` alpha values are written, and PNG treats palette entries
        // past them as opaque. With 3 entries for palette2, the fourth stays opaque.
        if (layout.transparent > 0) {
            png_set_tRNS(png, info, alphas.data(), layout.transparent, nullptr);
        }
    } else if (layout.transparent > 0) {
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    // The row size comes from libpng once the header is set, so packed depths are sized correctly:
    // grey1 at width 9 takes 2 bytes a row.
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_byte> pixels(rowBytes * static_cast<std::size_t>(layout.height));
    // Because the palette has 2^depth entries, random packed indices never point past its end.
    for (png_byte& byte : pixels) {
        byte = static_cast<png_byte>(random());
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(layout.height));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y] = pixels.data() + y * rowBytes;
    }
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A chunk is a 4-byte big-endian data length, the type, the data, then a CRC-32 over the type and
// data only. That is why the checksum starts 4 bytes in.
std::string Chunk(const std::string& type, const std::string& data)
{
    std::string chunk;
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk += static_cast<char>(data.size() >> shift & 0xff);
    }
    chunk += type + data;
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk += static_cast<char>(crc >> shift & 0xff);
    }
    return chunk;
}

// Where the first chunk of `type` starts (its length field).
std::size_t ChunkAt(const std::string& png, const std::string& type)
{
    // Starts just after the 8-byte signature. Each step skips the 12 bytes of length, type and CRC
    // plus the chunk's data length.
    std::size_t at = 8;
    while (at + 8 <= png.size() && png.compare(at + 4, 4, type) != 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
        at += 12 + (std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3]);
    }
    return at;
}

// Puts the chunk right before the first chunk of type `before`: before IDAT to place it ahead of
// the image data, or before IEND to place it after.
std::string Inserted(std::string png, const std::string& before, const std::string& chunk)
{
    return png.insert(ChunkAt(png, before), chunk);
}

// The last byte of the chunk's CRC flipped.
std::string WithBadCrc(std::string png, const std::string& type)
{
    const std::size_t at = ChunkAt(png, type);
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::size_t length =
        std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
    // The CRC's last byte sits at the chunk start plus 4 bytes of length, 4 of type, the data
    // length, and 3 more. XOR with 0x5a always changes it.
    png[at + 8 + length + 3] ^= 0x5a;
    return png;
}

// A TIFF-structured EXIF block, big-endian, from raw 12-byte entries.
std::string Exif(const std::string& entries, std::uint32_t directory = 8, int count = -1, int mark = 42)
{
    // Values are written big-endian, as the MM byte-order mark declares.
    auto u16 = [](unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; };
    auto u32 = [&](std::uint32_t v) { return u16(v >> 16) + u16(v & 0xffff); };
    // The header holds the byte order, the TIFF mark (42 unless a test sets it) and the offset of
    // the first directory. resize pads with zeros up to that offset: directory 12 puts four zero
    // bytes before the entry count, and 4000 puts the entries at byte 4000.
    std::string block = "MM" + u16(static_cast<unsigned>(mark)) + u32(directory);
    block.resize(directory, '\0');
    // A count of -1 means the true number of 12-byte entries. A larger count, such as 40, claims
    // entries that the block does not hold.
    const unsigned entriesCount =
        count >= 0 ? static_cast<unsigned>(count) : static_cast<unsigned>(entries.size() / 12);
    // The directory ends with a zero offset to the next directory.
    return block + u16(entriesCount) + entries + u32(0);
}

// A 12-byte directory entry: tag, type, a 32-bit count, and a 32-bit value or offset, all
// big-endian.
std::string Entry(unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value)
{
    auto u16 = [](unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; };
    return u16(tag) + u16(type) + u16(count >> 16) + u16(count & 0xffff) + u16(value >> 16) +
           u16(value & 0xffff);
}

std::string Orientation(unsigned value)
{
    // Tag 0x0112 with type 3, a 16-bit value. Shifting it up 16 bits puts the short in the first
    // two bytes of the value field, where a value shorter than four bytes belongs.
    return Entry(0x0112, 3, 1, value << 16);
}

// Writes the bytes to a temporary file and reads it both with cv::imread in colour mode and with
// ReadPngFile. Either both fail, or both give 8-bit three-channel images of the same size with no
// pixel differing.
void ExpectSameAsLibrary(const std::string& name, const std::string& bytes)
{
    SCOPED_TRACE(name);
    const TempDir dir;
    const std::string path = dir / (name + ".png");
    testing::WriteBytes(path, bytes);
    const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
    const cv::Mat got = ReadPngFile(path, kNoCap);
    ASSERT_EQ(got.empty(), expected.empty());
    if (expected.empty()) {
        return;
    }
    ASSERT_EQ(got.type(), CV_8UC3);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
}

TEST(PngReader, GivesTheLibrarysPixelsForEveryLayout)
{
    const struct {
        const char* name;
        Layout layout;
    } cases[] = {
        {"grey1", {9, 5, 1, PNG_COLOR_TYPE_GRAY}},
        {"grey2", {7, 4, 2, PNG_COLOR_TYPE_GRAY}},
        {"grey4", {5, 3, 4, PNG_COLOR_TYPE_GRAY}},
        {"grey8", {13, 6, 8, PNG_COLOR_TYPE_GRAY}},
        {"grey16", {11, 4, 16, PNG_COLOR_TYPE_GRAY}},
        {"grey8 transparent colour", {6, 6, 8, PNG_COLOR_TYPE_GRAY, false, 1}},
        {"grey2 transparent colour", {6, 6, 2, PNG_COLOR_TYPE_GRAY, false, 1}},
        {"grey alpha 8", {7, 3, 8, PNG_COLOR_TYPE_GRAY_ALPHA}},
        {"grey alpha 16", {5, 5, 16, PNG_COLOR_TYPE_GRAY_ALPHA}},
        {"rgb8", {17, 9, 8, PNG_COLOR_TYPE_RGB}},
        {"rgb16", {9, 7, 16, PNG_COLOR_TYPE_RGB}},
        {"rgb8 transparent colour", {8, 3, 8, PNG_COLOR_TYPE_RGB, false, 1}},
        {"rgba8", {10, 4, 8, PNG_COLOR_TYPE_RGB_ALPHA}},
        {"rgba16", {3, 8, 16, PNG_COLOR_TYPE_RGB_ALPHA}},
        {"palette1", {15, 2, 1, PNG_COLOR_TYPE_PALETTE}},
        {"palette4", {9, 9, 4, PNG_COLOR_TYPE_PALETTE}},
        {"palette8", {16, 16, 8, PNG_COLOR_TYPE_PALETTE}},
        {"palette8 tRNS", {12, 5, 8, PNG_COLOR_TYPE_PALETTE, false, 200}},
        {"palette2 tRNS", {7, 7, 2, PNG_COLOR_TYPE_PALETTE, false, 3}},
        {"interlaced grey1", {19, 13, 1, PNG_COLOR_TYPE_GRAY, true}},
        {"interlaced rgb8", {23, 11, 8, PNG_COLOR_TYPE_RGB, true}},
        {"interlaced rgba16", {9, 10, 16, PNG_COLOR_TYPE_RGB_ALPHA, true}},
        {"interlaced palette tRNS", {10, 9, 8, PNG_COLOR_TYPE_PALETTE, true, 16}},
        {"interlaced smaller than a pass", {2, 3, 8, PNG_COLOR_TYPE_RGB, true}},
        {"one pixel", {1, 1, 8, PNG_COLOR_TYPE_RGB}},
        {"one column", {1, 31, 4, PNG_COLOR_TYPE_GRAY}},
    };
    // The cases cover each colour type at each depth PNG allows for it, tRNS transparency, Adam7
    // interlacing (including a 2 by 3 image smaller than some passes), and files one pixel wide.
    for (const auto& c : cases) {
        ExpectSameAsLibrary(c.name, WritePng(c.layout));
    }
}

TEST(PngReader, FailsWhereTheLibraryFailsAndReadsWhatItReads)
{
    const std::string rgb = WritePng({40, 30, 8, PNG_COLOR_TYPE_RGB});
    // A tEXt chunk holding a keyword, a NUL separator and the text. The explicit length of 12
    // keeps the NUL, which a plain C string would drop.
    const std::string text = Chunk("tEXt", std::string("Comment\0hola", 12));
    const std::size_t idat = ChunkAt(rgb, "IDAT");
    // Damage of several kinds: truncation at three places, a flipped CRC in critical and ancillary
    // chunks, image data replaced by 20 bytes of 0x7f under a correct CRC, and a wrong signature.
    // The library's result decides what counts as a failure.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut in the image data", rgb.substr(0, idat + 40)},
        {"cut before the end chunk", rgb.substr(0, ChunkAt(rgb, "IEND"))},
        {"cut in the header", rgb.substr(0, 20)},
        {"bad CRC in the image data", WithBadCrc(rgb, "IDAT")},
        {"bad CRC in the header", WithBadCrc(rgb, "IHDR")},
        {"bad CRC in an ancillary chunk", WithBadCrc(Inserted(rgb, "IDAT", text), "tEXt")},
        {"bad CRC in an ancillary chunk after the data", WithBadCrc(Inserted(rgb, "IEND", text), "tEXt")},
        {"image data damaged under a good CRC",
         rgb.substr(0, idat) + Chunk("IDAT", std::string(20, '\x7f')) + rgb.substr(ChunkAt(rgb, "IEND"))},
        {"not a PNG", "GIF89a" + rgb.substr(6)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        ExpectSameAsLibrary(c.name, c.bytes);
    }
}

TEST(PngReader, TurnsAsTheLibraryReadsTheExifChunk)
{
    const std::string rgb = WritePng({5, 3, 8, PNG_COLOR_TYPE_RGB});
    // A string entry of 100 bytes whose offset, 9999, lies past the end of the block. The cases
    // place it before or after the orientation entry.
    const std::string badString = Entry(0x010e, 2, 100, 9999);
    // Exif(Orientation(6)) is 26 bytes: 8 of header, 2 of count, the 12-byte entry at offset 10
    // whose short value is bytes 18 and 19, and 4 of next offset. Cutting to 20 bytes keeps that
    // value; cutting to 19 splits it.
    const struct {
        const char* name;
        std::string before;  // eXIf before the image data
        std::string after;   // and after it
    } cases[] = {
        {"orientation 2", Exif(Orientation(2)), ""},
        {"orientation 3", Exif(Orientation(3)), ""},
        {"orientation 4", Exif(Orientation(4)), ""},
        {"orientation 5", Exif(Orientation(5)), ""},
        {"orientation 6", Exif(Orientation(6)), ""},
        {"orientation 7", Exif(Orientation(7)), ""},
        {"orientation 8", Exif(Orientation(8)), ""},
        {"orientation 9", Exif(Orientation(9)), ""},
        {"after the data", "", Exif(Orientation(6))},
        {"before wins", Exif(Orientation(6)), Exif(Orientation(3))},
        {"little-endian", "II\x2a\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x03\0\0\0\0\0\0\0", ""},
        {"no TIFF mark", Exif(Orientation(6), 8, -1, 0), ""},
        {"Exif prefix", "Exif" + std::string(2, '\0') + Exif(Orientation(6)), ""},
        {"directory further on", Exif(Orientation(6), 12), ""},
        {"directory past the end", Exif(Orientation(6), 4000), ""},
        {"more entries than there are", Exif(Orientation(6), 8, 40), ""},
        {"bad string before", Exif(badString + Orientation(6)), ""},
        {"bad string after", Exif(Orientation(6) + badString), ""},
        {"bad rational before", Exif(Entry(0x011a, 5, 1, 9999) + Orientation(6)), ""},
        {"good rational before", Exif(Entry(0x011a, 5, 1, 0) + Orientation(5)), ""},
        {"unknown tag before", Exif(Entry(0x1234, 2, 100, 9999) + Orientation(6)), ""},
        {"short string before", Exif(Entry(0x010f, 2, 3, 0) + Orientation(8)), ""},
        {"first orientation wins", Exif(Orientation(6) + Orientation(3)), ""},
        {"entry cut after its value", Exif(Orientation(6)).substr(0, 20), ""},
        {"entry cut in its value", Exif(Orientation(6)).substr(0, 19), ""},
    };
    for (const auto& c : cases) {
        std::string png = rgb;
        // An empty string means no eXIf chunk at that place. With both set, the file has two eXIf
        // chunks.
        if (!c.before.empty()) {
            png = Inserted(png, "IDAT", Chunk("eXIf", c.before));
        }
        if (!c.after.empty()) {
            png = Inserted(png, "IEND", Chunk("eXIf", c.after));
        }
        ExpectSameAsLibrary(c.name, png);
    }
}

// The cap is a pixel count. 20 by 10 is 200 pixels, so a cap of 199 refuses the file and a cap of
// 200 reads it.
TEST(PngReader, RefusesMorePixelsThanTheCap)
{
    const std::string png = WritePng({20, 10, 8, PNG_COLOR_TYPE_RGB});
    const auto* data = reinterpret_cast<const unsigned char*>(png.data());
    EXPECT_TRUE(ReadPng(data, png.size(), 199).empty());
    EXPECT_EQ(ReadPng(data, png.size(), 200).size(), cv::Size(20, 10));
}

TEST(PngReader, SaysNothingOnStandardError)
{
    const std::string rgb = WritePng({6, 4, 8, PNG_COLOR_TYPE_RGB});
    // A tEXt chunk with a bad CRC and an eXIf chunk holding only the Exif prefix are damage the
    // read must get past and still give the image. The second read has only 30 bytes, which ends
    // inside the 33 bytes of signature and header, so it fails.
    const std::string noisy = WithBadCrc(
        Inserted(Inserted(rgb, "IDAT", Chunk("tEXt", std::string("a\0b", 3))), "IDAT", Chunk("eXIf", "Exif")),
        "tEXt");
    const TempDir dir;
    const std::string path = dir / "stderr";
    // stderr is flushed, its descriptor saved with dup, and the stream pointed at a file.
    // Afterwards dup2 puts the saved descriptor back, so anything the reads wrote to standard
    // error ends up in that file, which must stay empty.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    ASSERT_NE(std::freopen(path.c_str(), "w", stderr), nullptr);
    const cv::Mat warned =
        ReadPng(reinterpret_cast<const unsigned char*>(noisy.data()), noisy.size(), kNoCap);
    const cv::Mat failed = ReadPng(reinterpret_cast<const unsigned char*>(rgb.data()), 30, kNoCap);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_EQ(warned.size(), cv::Size(6, 4));
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(testing::ReadBytes(path), "");
}

}  // namespace
}  // namespace vitralis
