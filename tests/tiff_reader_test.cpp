// Our TIFF reader against the image library's own reading of the same small files, written
// with libtiff: every variant it takes must come out pixel for pixel the same.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>

#include "imagefiles/readers/tiff_reader.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::TempDir;

// One page as libtiff is told to write it; its samples are noise.
struct Page {
    // The defaults, a 13 x 7 RGB page of 8-bit samples in contiguous, uncompressed strips, are
    // where every case starts; With and Garbled change only the fields a case names.
    std::uint32_t width = 13;
    std::uint32_t height = 7;
    std::uint16_t samples = 3;
    std::uint16_t bits = 8;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint32_t rowsPerStrip = 0;      // 0: libtiff's choice
    std::uint32_t tileSide = 0;          // 0: strips
    std::uint16_t orientation = 0;       // 0: no tag
    std::uint16_t sampleFormat = 0;      // 0: no tag
    // 0xffff is the "no ExtraSamples tag" mark because 0 is itself a kind,
    // EXTRASAMPLE_UNSPECIFIED, so it could not serve as the empty value.
    std::uint16_t extraSample = 0xffff;  // the kind of the one extra sample, if any
    std::uint16_t inkSet = 0;
    // Only the strip path of WritePage honours this; a tiled page ignores it.
    bool lastStripShort = false;  // stored with half its bytes, the directory intact
};

// What the tests write: one page or more, and how much of the file is kept.
struct TiffFile {
    std::vector<Page> pages{Page{}};
    // Below 1, the finished file is truncated to this fraction of its bytes, rounded down: 0.5 of
    // a 900-byte file leaves 450.
    double keep = 1.0;
    bool lastStripGarbled = false;  // the first page's last strip or tile, from its middle on
};

// A 32-bit linear congruential generator, so the same seed always gives the same bytes and every
// run writes the same files.
std::vector<unsigned char> Noise(std::size_t count, std::uint32_t seed)
{
    std::vector<unsigned char> bytes(count);
    for (unsigned char& byte : bytes) {
        // Only the top byte of the state is taken, because the low bits of a power-of-two
        // generator repeat with short periods.
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(seed >> 24);
    }
    return bytes;
}

// Drops libtiff's warnings, which the odd pages here would otherwise print; errors still go to
// libtiff's error handler.
void Silence(const char*, const char*, va_list) {}

// The tags are set first because TIFFTileSize, TIFFScanlineSize and TIFFStripSize compute from
// them; the data then goes as tiles, raw strips or scanlines, and the page ends with its
// directory.
void WritePage(TIFF* tiff, const Page& page, std::uint32_t seed)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, page.planar);
    if (page.orientation != 0) {
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, page.orientation);
    }
    if (page.sampleFormat != 0) {
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, page.sampleFormat);
    }
    if (page.extraSample != 0xffff) {
        const std::uint16_t kinds[] = {page.extraSample};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    if (page.inkSet != 0) {
        TIFFSetField(tiff, TIFFTAG_INKSET, page.inkSet);
    }
    // The colour map is filled from noise, so a wrong index or channel order in a reader shows up
    // as wrong colours.
    std::vector<std::uint16_t> map;
    if (page.photometric == PHOTOMETRIC_PALETTE) {
        // 2 to the power of the bit depth: 8 bits give 256 entries, 768 map values, built from
        // 1536 noise bytes.
        const std::size_t entries = std::size_t{1} << page.bits;
        const std::vector<unsigned char> noise = Noise(6 * entries, seed + 1);
        map.resize(3 * entries);
        for (std::size_t k = 0; k < map.size(); ++k) {
            // Each 16-bit value is two noise bytes, the first the high one.
            map[k] = static_cast<std::uint16_t>(noise[2 * k] << 8 | noise[2 * k + 1]);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
    }
    if (page.compression == COMPRESSION_JPEG) {
        // Tells libtiff's JPEG codec to take the RGB rows given to it and do the YCbCr conversion
        // itself.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // In separate planes each sample is a plane of its own, so the data loop runs once per sample.
    const int planes = page.planar == PLANARCONFIG_SEPARATE ? page.samples : 1;
    if (page.tileSide != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.tileSide);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.tileSide);
        // One tile of noise, sized by libtiff for a whole tile even where the page cuts it at the
        // right or bottom, is reused for every tile.
        const std::vector<unsigned char> tile = Noise(static_cast<std::size_t>(TIFFTileSize(tiff)), seed);
        for (int s = 0; s < planes; ++s) {
            for (std::uint32_t y = 0; y < page.height; y += page.tileSide) {
                for (std::uint32_t x = 0; x < page.width; x += page.tileSide) {
                    std::vector<unsigned char> data = tile;
                    // The first byte varies so no two tiles are alike: the tile at x 16, y 16 of
                    // plane 1 starts with 16 + 48 + 7 = 71.
                    data[0] = static_cast<unsigned char>(x + 3 * y + 7 * s);
                    ASSERT_GE(TIFFWriteTile(tiff, data.data(), x, y, 0, static_cast<std::uint16_t>(s)), 0);
                }
            }
        }
    } else {
        if (page.rowsPerStrip != 0) {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip);
        }
        // Plane s, row y sits at (s * height + y) scanlines into the noise; the scanline counts
        // one plane's samples.
        const std::size_t scanline = static_cast<std::size_t>(TIFFScanlineSize(tiff));
        const std::vector<unsigned char> rows = Noise(scanline * page.height * planes, seed);
        // Raw strips skip the codec, so the halved strip is stored exactly as given while the
        // directory records its short byte count.
        if (page.lastStripShort) {
            const std::uint32_t strips = TIFFNumberOfStrips(tiff);
            const std::size_t stripBytes = static_cast<std::size_t>(TIFFStripSize(tiff));
            for (std::uint32_t strip = 0; strip < strips; ++strip) {
                const std::size_t start = strip * stripBytes;
                std::size_t count = std::min(stripBytes, rows.size() - start);
                if (strip + 1 == strips) {
                    // With the defaults and strips of 2 rows: scanlines of 39 bytes, 273 in all,
                    // strips of 78, four strips; the last starts at 234, holds 39 bytes and is
                    // stored with 19.
                    count /= 2;
                }
                std::vector<unsigned char> data(rows.begin() + static_cast<long>(start),
                                                rows.begin() + static_cast<long>(start + count));
                ASSERT_EQ(TIFFWriteRawStrip(tiff, strip, data.data(), static_cast<tmsize_t>(count)),
                          static_cast<tmsize_t>(count));
            }
            // The directory is written here because returning skips the one at the end.
            ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
            return;
        }
        for (int s = 0; s < planes; ++s) {
            for (std::uint32_t y = 0; y < page.height; ++y) {
                std::vector<unsigned char> row(
                    rows.begin() + static_cast<long>((s * page.height + y) * scanline),
                    rows.begin() + static_cast<long>((s * page.height + y + 1) * scanline));
                // A failed ASSERT in this helper returns from WritePage alone; the test is marked
                // failed but carries on to its checks.
                ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, static_cast<std::uint16_t>(s)), 1);
            }
        }
    }
    ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
}

// Pages get seeds 5, 6 and so on, so each page's noise differs; the file is closed, then garbled,
// then truncated, in that order.
void Write(const std::string& fileName, const TiffFile& file)
{
    // The handler is process-wide and is set before opening, so warnings raised while writing are
    // dropped as well.
    TIFFSetWarningHandler(Silence);
    TIFF* tiff = TIFFOpen(fileName.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    std::uint32_t seed = 5;
    for (const Page& page : file.pages) {
        WritePage(tiff, page, seed++);
    }
    TIFFClose(tiff);
    // The file is reopened only to learn where libtiff put the last strip or tile of the first
    // directory.
    if (file.lastStripGarbled) {
        tiff = TIFFOpen(fileName.c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        // These arrays belong to libtiff's open directory, so start and end are taken from them
        // before TIFFClose frees them.
        std::uint64_t* offsets = nullptr;
        std::uint64_t* counts = nullptr;
        const bool tiled = TIFFIsTiled(tiff) != 0;
        ASSERT_EQ(TIFFGetField(tiff, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets), 1);
        ASSERT_EQ(TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts), 1);
        const std::uint32_t last = (tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff)) - 1;
        // The second half of the last strip or tile is overwritten: offset 1000 with 60 bytes
        // gives bytes 1030 to 1059 set to 0x5a.
        const std::size_t start = static_cast<std::size_t>(offsets[last] + counts[last] / 2);
        const std::size_t end = static_cast<std::size_t>(offsets[last] + counts[last]);
        TIFFClose(tiff);
        std::string bytes = testing::ReadBytes(fileName);
        // Guards the fill against a byte count reaching past the file.
        ASSERT_LE(end, bytes.size());
        std::fill(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(end), '\x5a');
        testing::WriteBytes(fileName, bytes);
    }
    if (file.keep < 1.0) {
        const std::string bytes = testing::ReadBytes(fileName);
        // Cutting at half of the file loses the directory, which libtiff writes after the data.
        testing::WriteBytes(fileName, bytes.substr(0, static_cast<std::size_t>(bytes.size() * file.keep)));
    }
}

// One page of defaults with `change` applied to it.
TiffFile With(std::function<void(Page&)> change)
{
    TiffFile file;
    change(file.pages[0]);
    return file;
}

// Strips of 2 rows unless said otherwise, the last one damaged after the file was written.
TiffFile Garbled(std::function<void(Page&)> change)
{
    TiffFile file;
    // 33 rows in strips of 2 give 17 strips, the last holding a single row; a change may set other
    // strip heights, as the JPEG case does.
    file.pages[0].width = 64;
    file.pages[0].height = 33;
    file.pages[0].rowsPerStrip = 2;
    change(file.pages[0]);
    file.lastStripGarbled = true;
    return file;
}

// Ours is ReadTiffFile's result: a picture, an empty Mat for a file it takes but cannot read, or
// no value for a file it leaves to the library.
enum class Outcome {
    AsTheLibrary,  // a picture, the very one the library reads
    Unreadable,    // empty, and the library reads nothing either
    Damaged,       // empty, whatever part of it the library shows
    Left,          // nothing: the library's to read
};

struct Row {
    const char* name;
    TiffFile file;
    Outcome outcome;
};

// The library's reading is imread with IMREAD_COLOR, 8-bit three-channel BGR, so ours must come
// out as the same type whatever the page's depth or alpha.
void ExpectSamePixels(const cv::Mat& ours, const cv::Mat& library)
{
    ASSERT_FALSE(library.empty());
    // Also holds for the 16-bit and alpha pages: both readings reduce them to 8-bit colour.
    ASSERT_EQ(ours.type(), CV_8UC3);
    ASSERT_EQ(ours.size(), library.size());
    EXPECT_EQ(cv::norm(ours, library, cv::NORM_INF), 0);
}

// Callers that want other photometrics change them after this call.
void Grey(Page& page, std::uint16_t bits)
{
    page.samples = 1;
    page.bits = bits;
    page.photometric = PHOTOMETRIC_MINISBLACK;
}

// Each row is written to its own file and read by both; Damaged files skip the library, since how
// much of them it shows varies.
TEST(TiffReader, ReadsWhatTheLibraryReadsAndLeavesTheRest)
{
    const std::vector<Row> rows = {
        {"RGB, one strip", TiffFile{}, Outcome::AsTheLibrary},
        {"RGB, strips of 2 rows, the last short", With([](Page& p) { p.rowsPerStrip = 2; }),
         Outcome::AsTheLibrary},
        {"RGB, strips taller than the page", With([](Page& p) { p.rowsPerStrip = 1000; }),
         Outcome::AsTheLibrary},
        {"grey", With([](Page& p) { Grey(p, 8); }), Outcome::AsTheLibrary},
        {"grey, white is zero", With([](Page& p) {
             Grey(p, 8);
             p.photometric = PHOTOMETRIC_MINISWHITE;
         }),
         Outcome::AsTheLibrary},
        {"black and white", With([](Page& p) {
             Grey(p, 1);
             p.photometric = PHOTOMETRIC_MINISWHITE;
         }),
         Outcome::AsTheLibrary},
        {"RGB, 16 bits", With([](Page& p) { p.bits = 16; }), Outcome::AsTheLibrary},
        {"grey, 16 bits", With([](Page& p) {
             Grey(p, 16);
             p.rowsPerStrip = 3;
         }),
         Outcome::AsTheLibrary},
        {"palette", With([](Page& p) {
             p.samples = 1;
             p.photometric = PHOTOMETRIC_PALETTE;
         }),
         Outcome::AsTheLibrary},
        {"RGB and unassociated alpha", With([](Page& p) {
             p.samples = 4;
             p.extraSample = EXTRASAMPLE_UNASSALPHA;
         }),
         Outcome::AsTheLibrary},
        {"RGB and associated alpha", With([](Page& p) {
             p.samples = 4;
             p.extraSample = EXTRASAMPLE_ASSOCALPHA;
         }),
         Outcome::AsTheLibrary},
        {"grey and alpha", With([](Page& p) {
             Grey(p, 8);
             p.samples = 2;
             p.extraSample = EXTRASAMPLE_UNASSALPHA;
         }),
         Outcome::AsTheLibrary},
        {"RGB in separate planes", With([](Page& p) {
             p.planar = PLANARCONFIG_SEPARATE;
             p.rowsPerStrip = 3;
         }),
         Outcome::AsTheLibrary},
        {"tiles, cut at the right and the bottom", With([](Page& p) {
             p.width = 37;
             p.height = 20;
             p.tileSide = 16;
         }),
         Outcome::AsTheLibrary},
        {"tiles, 16 bits, separate planes", With([](Page& p) {
             p.width = 20;
             p.height = 33;
             p.tileSide = 16;
             p.bits = 16;
             p.planar = PLANARCONFIG_SEPARATE;
         }),
         Outcome::AsTheLibrary},
        {"tiles larger than the page", With([](Page& p) {
             // A single 32 x 32 tile holds the whole 3 x 2 page.
             p.width = 3;
             p.height = 2;
             p.tileSide = 32;
         }),
         Outcome::AsTheLibrary},
        {"LZW", With([](Page& p) {
             p.compression = COMPRESSION_LZW;
             p.rowsPerStrip = 2;
         }),
         Outcome::AsTheLibrary},
        {"Deflate", With([](Page& p) { p.compression = COMPRESSION_ADOBE_DEFLATE; }), Outcome::AsTheLibrary},
        {"JPEG, YCbCr", With([](Page& p) {
             // Strips of 16 rows keep each strip to whole 8-row JPEG blocks; 19 rows make two
             // strips, of 16 and 3 rows.
             p.width = 35;
             p.height = 19;
             p.compression = COMPRESSION_JPEG;
             p.photometric = PHOTOMETRIC_YCBCR;
             p.rowsPerStrip = 16;
         }),
         Outcome::AsTheLibrary},
        {"CMYK", With([](Page& p) {
             p.samples = 4;
             p.photometric = PHOTOMETRIC_SEPARATED;
             p.inkSet = INKSET_CMYK;
         }),
         Outcome::AsTheLibrary},
        {"top-left said outright", With([](Page& p) { p.orientation = ORIENTATION_TOPLEFT; }),
         Outcome::AsTheLibrary},
        {"two pages: the first",
         TiffFile{{Page{},
                   [] {
                       Page p;
                       p.width = 4;
                       return p;
                   }()}},
         Outcome::AsTheLibrary},

        {"cut short, its directory lost", TiffFile{{Page{}}, 0.5}, Outcome::Unreadable},
        {"last strip stored short", With([](Page& p) {
             // Seven rows in strips of 2: the last strip holds one 39-byte row and is stored with
             // 19 bytes.
             p.rowsPerStrip = 2;
             p.lastStripShort = true;
         }),
         Outcome::Damaged},
        {"last Deflate strip garbled", Garbled([](Page& p) { p.compression = COMPRESSION_ADOBE_DEFLATE; }),
         Outcome::Damaged},
        {"last JPEG strip garbled", Garbled([](Page& p) {
             p.compression = COMPRESSION_JPEG;
             p.photometric = PHOTOMETRIC_YCBCR;
             p.rowsPerStrip = 16;
         }),
         Outcome::Damaged},
        {"last LZW strip garbled", Garbled([](Page& p) { p.compression = COMPRESSION_LZW; }),
         Outcome::Damaged},
        {"last Deflate tile garbled", Garbled([](Page& p) {
             // 40 x 33 in 16-pixel tiles makes 3 x 3 tiles; the garbled one is the bottom-right,
             // of which only 8 x 1 pixels lie in the page.
             p.compression = COMPRESSION_ADOBE_DEFLATE;
             p.tileSide = 16;
             p.width = 40;
         }),
         Outcome::Damaged},
        {"CMYK of 3 inks", With([](Page& p) { p.photometric = PHOTOMETRIC_SEPARATED; }), Outcome::Unreadable},
        {"2-bit grey", With([](Page& p) { Grey(p, 2); }), Outcome::Unreadable},
        {"4-bit palette", With([](Page& p) {
             p.samples = 1;
             p.bits = 4;
             p.photometric = PHOTOMETRIC_PALETTE;
         }),
         Outcome::Unreadable},
        {"12-bit RGB", With([](Page& p) { p.bits = 12; }), Outcome::Unreadable},

        {"turned upside down", With([](Page& p) { p.orientation = ORIENTATION_BOTRIGHT; }), Outcome::Left},
        {"turned a quarter", With([](Page& p) { p.orientation = ORIENTATION_RIGHTTOP; }), Outcome::Left},
        {"floats", With([](Page& p) {
             p.bits = 32;
             p.sampleFormat = SAMPLEFORMAT_IEEEFP;
         }),
         Outcome::Left},
        {"signed bytes", With([](Page& p) { p.sampleFormat = SAMPLEFORMAT_INT; }), Outcome::Left},
        {"32-bit unsigned", With([](Page& p) { Grey(p, 32); }), Outcome::Left},
        {"CIE L*a*b*", With([](Page& p) { p.photometric = PHOTOMETRIC_CIELAB; }), Outcome::Left},
        {"a tile far larger than the page", With([](Page& p) {
             // One tile of 2048 x 2048 RGB is 12,582,912 bytes uncompressed for 64 pixels; Deflate
             // keeps the file small.
             p.width = 8;
             p.height = 8;
             p.tileSide = 2048;
             p.compression = COMPRESSION_ADOBE_DEFLATE;
         }),
         Outcome::Left},
    };
    const TempDir dir;
    int k = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Files are numbered in table order, so each case keeps a file of its own in the folder.
        const std::string file = dir / (std::to_string(k++) + ".tif");
        Write(file, row.file);
        // Must be called after Write has returned, since Write finishes its garbling and
        // truncation by rewriting the file.
        const std::optional<cv::Mat> ours = ReadTiffFile(file);
        switch (row.outcome) {
        case Outcome::AsTheLibrary:
            ASSERT_TRUE(ours.has_value());
            ExpectSamePixels(*ours, cv::imread(file, cv::IMREAD_COLOR));
            break;
        case Outcome::Unreadable:
            ASSERT_TRUE(ours.has_value());
            EXPECT_TRUE(ours->empty());
            // An unreadable file counts only if the library also reads nothing, so ours gives up
            // no picture the library could show.
            EXPECT_TRUE(cv::imread(file, cv::IMREAD_COLOR).empty());
            break;
        case Outcome::Damaged:
            ASSERT_TRUE(ours.has_value());
            // Only ours is checked: the library may show part of a damaged page.
            EXPECT_TRUE(ours->empty());
            break;
        case Outcome::Left:
            EXPECT_FALSE(ours.has_value());
            break;
        }
    }
}

// Files from OpenCV's own TIFF writer; even the 16-bit picture is compared as 8-bit colour.
TEST(TiffReader, ReadsTheLibrarysOwnFiles)
{
    const TempDir dir;
    const std::vector<std::pair<const char*, cv::Mat>> pictures = {
        {"colour.tif", testing::TestPicture(13, 7)},
        {"grey.tif", testing::TestPicture(13, 7, CV_8UC1)},
        {"alpha.tif", testing::TestPicture(6, 5, CV_8UC4)},
        {"deep.tif", testing::TestPicture(9, 4, CV_16UC3)},
    };
    for (const auto& [name, picture] : pictures) {
        SCOPED_TRACE(name);
        testing::WritePicture(dir / name, picture);
        const std::optional<cv::Mat> ours = ReadTiffFile(dir / name);
        ASSERT_TRUE(ours.has_value());
        ExpectSamePixels(*ours, cv::imread(dir / name, cv::IMREAD_COLOR));
    }
}

// Broken files are the common case in the decode child: libtiff must not write about them.
TEST(TiffReader, BrokenFilesAreUnreadableInSilence)
{
    const TempDir dir;
    Write(dir / "cut.tif", TiffFile{{Page{}}, 0.5});
    Write(dir / "lzw.tif", Garbled([](Page& p) { p.compression = COMPRESSION_LZW; }));
    Write(dir / "jpeg.tif", Garbled([](Page& p) {
              p.compression = COMPRESSION_JPEG;
              p.photometric = PHOTOMETRIC_YCBCR;
              p.rowsPerStrip = 16;
          }));
    Write(dir / "short.tif", With([](Page& p) { p.lastStripShort = true; }));
    // A little-endian TIFF header whose first directory, at offset 8, is plain text.
    testing::WriteBytes(dir / "noise.tif", std::string("II*\0\x08\0\0\0", 8) + "not a directory at all");
    // A big-endian TIFF header pointing to a directory far past the 8 bytes of the file.
    testing::WriteBytes(dir / "far.tif", std::string("MM\0*\x7f\xff\xff\xf0", 8));
    for (const char* name : {"cut.tif", "lzw.tif", "jpeg.tif", "short.tif", "noise.tif", "far.tif"}) {
        SCOPED_TRACE(name);
        ::testing::internal::CaptureStderr();
        const std::optional<cv::Mat> ours = ReadTiffFile(dir / name);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ours.has_value());
        EXPECT_TRUE(ours->empty());
        EXPECT_EQ(said, "");
    }
    // A file that does not open as a TIFF yields no value: it is left to other readers, not called
    // broken.
    testing::WriteBytes(dir / "other.tif", "BM not a TIFF");
    EXPECT_FALSE(ReadTiffFile(dir / "other.tif").has_value());
}

}  // namespace
}  // namespace vitralis
