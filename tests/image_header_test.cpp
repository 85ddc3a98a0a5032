// What each format's headers declare, read without decoding: the size, and whether the file
// holds all that its headers announce. Rows of small generated files, one trace each.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "imagefiles/header/image_header.h"
#include "tests/test_files.h"

namespace vitralis {

// Names in failure messages instead of bytes.
static void PrintTo(ImageHeader::Format format, std::ostream* out)
{
    static const char* const kNames[] = {"Unknown",   "Png", "Jpeg", "Bmp", "WebP", "Pnm",     "Pfm",
                                         "SunRaster", "Gif", "Tiff", "Hdr", "Exr",  "Jpeg2000"};
    *out << kNames[static_cast<int>(format)];
}

static void PrintTo(ImageHeader::Completeness completeness, std::ostream* out)
{
    static const char* const kNames[] = {"Unknown", "Complete", "Truncated", "Damaged"};
    *out << kNames[static_cast<int>(completeness)];
}

namespace {

using testing::TempDir;
using C = ImageHeader::Completeness;
using F = ImageHeader::Format;

struct HeaderCase {
    std::string name;
    std::string bytes;
    F format;
    std::int64_t width, height;
    C completeness;
};

// Each row through a file, as the decode step and the save's check read it.
void ExpectHeaders(const std::vector<HeaderCase>& cases)
{
    TempDir dir;
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WriteBytes(dir / "imagen", c.bytes);
        const ImageHeader header = ReadImageHeader(dir / "imagen");
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.completeness, c.completeness);
    }
}

// Whole bytes of `value`, most or least significant first.
void Put(std::string& out, std::uint64_t value, int bytes, bool bigEndian)
{
    for (int k = 0; k < bytes; ++k) {
        const int shift = 8 * (bigEndian ? bytes - 1 - k : k);
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

std::string Encoded(const char* extension, const cv::Mat& image, const std::vector<int>& parameters = {})
{
    std::vector<uchar> bytes;
    return cv::imencode(extension, image, bytes, parameters) ? std::string(bytes.begin(), bytes.end())
                                                             : std::string();
}

std::string Cut(const std::string& bytes, std::size_t size)
{
    return bytes.substr(0, size);
}

// A TIFF of one directory holding ImageWidth and ImageLength of one `type` (3 SHORT, 4 LONG,
// 16 LONG8), written by hand; `directory` 0 puts the directory right after the header.
std::string HandMadeTiff(bool bigEndian, bool big, int type, std::uint64_t width, std::uint64_t height,
                         std::uint64_t directory = 0)
{
    const int field = big ? 8 : 4;
    std::string out = bigEndian ? "MM" : "II";
    Put(out, big ? 43 : 42, 2, bigEndian);
    if (big) {
        Put(out, 8, 2, bigEndian);
        Put(out, 0, 2, bigEndian);
    }
    Put(out, directory != 0 ? directory : out.size() + field, field, bigEndian);
    Put(out, 2, big ? 8 : 2, bigEndian);
    const int valueBytes = type == 3 ? 2 : type == 4 ? 4 : 8;
    for (const auto& [tag, value] : {std::pair{256, width}, std::pair{257, height}}) {
        Put(out, tag, 2, bigEndian);
        Put(out, type, 2, bigEndian);
        Put(out, 1, field, bigEndian);
        Put(out, value, valueBytes, bigEndian);  // kept in the entry, from its first byte
        out += std::string(field - valueBytes, '\0');
    }
    Put(out, 0, field, bigEndian);  // no next directory
    return out;
}

std::string ExrAttribute(const std::string& name, const std::string& type, const std::string& value)
{
    std::string out = name + '\0' + type + '\0';
    Put(out, value.size(), 4, false);
    return out + value;
}

// An OpenEXR header: a compression attribute, then a dataWindow of these corners.
std::string HandMadeExr(std::int32_t xMin, std::int32_t yMin, std::int32_t xMax, std::int32_t yMax)
{
    std::string box;
    for (const std::int32_t corner : {xMin, yMin, xMax, yMax}) {
        Put(box, static_cast<std::uint32_t>(corner), 4, false);
    }
    return std::string("\x76\x2f\x31\x01\x02\0\0\0", 8) + ExrAttribute("compression", "compression", "\x03") +
           ExrAttribute("dataWindow", "box2i", box) + '\0';
}

// A codestream's start: SOC, then SIZ with the grid's size and the image's offset on it.
std::string HandMadeJ2k(std::uint32_t xSize, std::uint32_t ySize, std::uint32_t xOffset,
                        std::uint32_t yOffset)
{
    std::string out("\xFF\x4F\xFF\x51", 4);
    Put(out, 41, 2, true);
    Put(out, 0, 2, true);
    for (const std::uint32_t value : {xSize, ySize, xOffset, yOffset, xSize, ySize, 0u, 0u}) {
        Put(out, value, 4, true);
    }
    Put(out, 1, 2, true);
    return out + std::string("\x07\x01\x01", 3);
}

std::string HdrWith(const std::string& headerLines, const std::string& resolution)
{
    return "#?RADIANCE\n" + headerLines + "\n" + resolution + "\n" + std::string(37 * 4, '\x80');
}

// A 24-bit BMP's file header and BITMAPINFOHEADER (40 bytes), then `rowBytes` of its rows.
std::string HandMadeBmp(std::uint32_t fileSize, std::int32_t width, std::int32_t height,
                        std::size_t rowBytes = 0)
{
    std::string out = "BM";
    Put(out, fileSize, 4, false);
    Put(out, 0, 4, false);
    Put(out, 54, 4, false);
    Put(out, 40, 4, false);
    Put(out, static_cast<std::uint32_t>(width), 4, false);
    Put(out, static_cast<std::uint32_t>(height), 4, false);
    Put(out, 1, 2, false);
    Put(out, 24, 2, false);
    return out + std::string(24, '\0') + std::string(rowBytes, '\x7F');
}

// A Sun raster header: 24-bit, `dataLength` bytes of pixels after a colour map of `mapLength`.
std::string HandMadeSunRaster(std::uint32_t width, std::uint32_t height, std::uint32_t dataLength,
                              std::uint32_t mapLength)
{
    std::string out;
    for (const std::uint32_t value : {0x59A66A95u, width, height, 24u, dataLength, 1u, 0u, mapLength}) {
        Put(out, value, 4, true);
    }
    return out;
}

// A WebP of one extended-format chunk (VP8X), sides stored less one in 24 bits.
std::string HandMadeWebP(std::uint32_t riffSize, std::uint32_t width, std::uint32_t height)
{
    std::string out = "RIFF";
    Put(out, riffSize, 4, false);
    out += "WEBPVP8X";
    Put(out, 10, 4, false);
    Put(out, 0, 4, false);
    Put(out, width - 1, 3, false);
    Put(out, height - 1, 3, false);
    return out;
}

// A GIF of a global map of two colours and one frame at (left, top); its data is one
// sub-block, which the header does not decode.
std::string HandMadeGif(std::uint32_t screenWidth, std::uint32_t screenHeight, std::uint32_t left,
                        std::uint32_t top, std::uint32_t width, std::uint32_t height)
{
    std::string out = "GIF89a";
    Put(out, screenWidth, 2, false);
    Put(out, screenHeight, 2, false);
    out += std::string("\x80\0\0\0\0\0\xFF\xFF\xFF,", 10);
    for (const std::uint32_t value : {left, top, width, height}) {
        Put(out, value, 2, false);
    }
    return out + std::string("\0\x02\x02\x44\x01\0;", 7);
}

// Where the first segment with `marker` starts (its 0xFF byte) in a JPEG written by an encoder.
std::size_t SegmentAt(const std::string& jpeg, unsigned char marker)
{
    const std::size_t at = jpeg.find(std::string{'\xFF', static_cast<char>(marker)});
    EXPECT_NE(at, std::string::npos) << "no marker " << static_cast<int>(marker);
    return at;
}

// The encoders' files whole, then cut to three quarters: the formats that state their length
// or end with a chunk of their own tell the cut one apart; JPEG leaves its scans to the decoder.
TEST(ImageHeaderTest, EncodedFilesWholeAndCutShort)
{
    const cv::Mat picture = testing::TestPicture(37, 23);
    const struct {
        const char* name;
        std::string bytes;
        F format;
        C whole, cut;
    } files[] = {
        {"PNG", Encoded(".png", picture), F::Png, C::Complete, C::Truncated},
        {"JPEG", Encoded(".jpg", picture), F::Jpeg, C::Unknown, C::Unknown},
        {"progressive JPEG", Encoded(".jpg", picture, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), F::Jpeg, C::Unknown,
         C::Unknown},
        {"JPEG with EXIF data before its frame", testing::JpegWithOrientation(picture, 6), F::Jpeg,
         C::Unknown, C::Unknown},
        {"BMP", Encoded(".bmp", picture), F::Bmp, C::Complete, C::Truncated},
        {"lossy WebP", Encoded(".webp", picture, {cv::IMWRITE_WEBP_QUALITY, 80}), F::WebP, C::Complete,
         C::Truncated},
        {"lossless WebP", Encoded(".webp", picture, {cv::IMWRITE_WEBP_QUALITY, 101}), F::WebP, C::Complete,
         C::Truncated},
        {"PPM", Encoded(".ppm", picture), F::Pnm, C::Complete, C::Truncated},
        {"PFM", Encoded(".pfm", picture), F::Pfm, C::Complete, C::Truncated},
        {"Sun raster", Encoded(".ras", picture), F::SunRaster, C::Complete, C::Truncated},
    };
    std::vector<HeaderCase> cases;
    for (const auto& file : files) {
        ASSERT_FALSE(file.bytes.empty()) << file.name << ": the encoder wrote nothing";
        cases.push_back({std::string(file.name) + ", whole", file.bytes, file.format, 37, 23, file.whole});
        cases.push_back({std::string(file.name) + ", cut short", Cut(file.bytes, file.bytes.size() * 3 / 4),
                         file.format, 37, 23, file.cut});
    }
    cases.push_back({"GIF", testing::TinyGif(), F::Gif, 1, 1, C::Complete});
    ExpectHeaders(cases);
}

// Up to the frame header a JPEG is read as the decoder reads it; past it nothing is read.
TEST(ImageHeaderTest, JpegIsReadUpToItsFrameHeader)
{
    const std::string jpeg = Encoded(".jpg", testing::TestPicture(37, 23));
    const std::size_t frame = SegmentAt(jpeg, 0xC0);
    const std::size_t scan = SegmentAt(jpeg, 0xDA);
    std::string largest = jpeg;
    largest.replace(frame + 5, 4, "\xFF\xFF\xFF\xFF");  // height, then width
    const std::string soi("\xFF\xD8", 2);
    ExpectHeaders({
        {"cut before the frame header", Cut(jpeg, frame), F::Jpeg, 0, 0, C::Truncated},
        {"cut inside the frame header", Cut(jpeg, frame + 8), F::Jpeg, 0, 0, C::Truncated},
        {"cut right after the frame header", Cut(jpeg, frame + 19), F::Jpeg, 37, 23, C::Unknown},
        {"cut inside the scan, an end marker put back", Cut(jpeg, (scan + jpeg.size()) / 2) + "\xFF\xD9",
         F::Jpeg, 37, 23, C::Unknown},
        {"fill bytes before the frame's marker", jpeg.substr(0, frame) + "\xFF\xFF" + jpeg.substr(frame),
         F::Jpeg, 37, 23, C::Unknown},
        {"the largest frame, over a scan of 37 x 23", largest, F::Jpeg, 65535, 65535, C::Unknown},
        // Skipped as the decoder skips them, with a warning; past what any writer leaves, not a JPEG.
        {"a byte that is not a marker before the frame", jpeg.substr(0, frame) + '\0' + jpeg.substr(frame),
         F::Jpeg, 37, 23, C::Unknown},
        {"0xFF 0 before the frame", jpeg.substr(0, frame) + std::string("\xFF\0", 2) + jpeg.substr(frame),
         F::Jpeg, 37, 23, C::Unknown},
        {"4096 bytes that are not a marker before the frame",
         jpeg.substr(0, frame) + std::string(4096, '\0') + jpeg.substr(frame), F::Jpeg, 37, 23, C::Unknown},
        {"4097 bytes that are not a marker before the frame",
         jpeg.substr(0, frame) + std::string(4097, '\0') + jpeg.substr(frame), F::Jpeg, 0, 0, C::Damaged},
        {"stray bytes and no marker after them", jpeg.substr(0, frame) + std::string(10, '\0'), F::Jpeg, 0, 0,
         C::Truncated},
        {"a segment longer than the file", soi + std::string("\xFF\xE1\xFF\xFF", 4) + std::string(100, 'x'),
         F::Jpeg, 0, 0, C::Truncated},
        {"a segment length below its own two bytes",
         soi + std::string("\xFF\xE1\x00\x01", 4) + jpeg.substr(2), F::Jpeg, 0, 0, C::Truncated},
        // The decoder refuses a scan without a frame; nothing after it is read.
        {"a scan before any frame", soi + jpeg.substr(scan), F::Jpeg, 0, 0, C::Damaged},
    });
}

// Sizes that claim more than the file holds, or more than 32 bits can add up to.
TEST(ImageHeaderTest, LyingAndOverflowingSizes)
{
    constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
    const std::string png = testing::PngDeclaring(5, 3);
    const std::string ihdr(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) +
                           std::string("\0\0\0\x05\0\0\0\x03\x08\x02\0\0\0", 13) + std::string(4, '\0'));
    ExpectHeaders({
        {"PNG declaring 100000 x 100000 over a few bytes of data", testing::PngDeclaring(100000, 100000),
         F::Png, 100000, 100000, C::Complete},
        {"PNG chunk of 4 GiB", ihdr + std::string("\xFF\xFF\xFF\xFFtEXt", 8) + std::string(64, 'x'), F::Png,
         5, 3, C::Truncated},
        {"PNG cut inside its end chunk's header", Cut(png, png.size() - 6), F::Png, 5, 3, C::Truncated},
        // Rows of 5 pixels take 16 bytes. Whether they are all there tells, not the file-size field.
        {"BMP declaring more bytes than it has", HandMadeBmp(1000, 5, 3, 48), F::Bmp, 5, 3, C::Complete},
        {"BMP declaring its headers' size only", HandMadeBmp(54, 5, 3, 48), F::Bmp, 5, 3, C::Complete},
        {"BMP without a file size", HandMadeBmp(0, 5, 3, 48), F::Bmp, 5, 3, C::Complete},
        {"BMP without its last row's padding", HandMadeBmp(102, 5, 3, 47), F::Bmp, 5, 3, C::Truncated},
        {"BMP stored top-down", HandMadeBmp(102, 5, -3, 48), F::Bmp, 5, 3, C::Complete},
        {"BMP height of INT32_MIN", HandMadeBmp(102, 5, INT32_MIN, 48), F::Bmp, 5, 2147483648LL,
         C::Truncated},
        {"WebP whose RIFF size is 4 GiB", HandMadeWebP(kMax32, 5, 3), F::WebP, 5, 3, C::Truncated},
        {"WebP of the largest sides", HandMadeWebP(22, 1u << 24, 1u << 24), F::WebP, 1 << 24, 1 << 24,
         C::Complete},
        // In 32 bits 32 + map + data would wrap to 30 and pass.
        {"Sun raster whose map and data add past 32 bits", HandMadeSunRaster(5, 3, kMax32, kMax32),
         F::SunRaster, 5, 3, C::Truncated},
        {"Sun raster without a data length", HandMadeSunRaster(5, 3, 0, 0), F::SunRaster, 5, 3, C::Unknown},
        {"GIF screen far larger than its data", HandMadeGif(65535, 16384, 0, 0, 1, 1), F::Gif, 65535, 16384,
         C::Complete},
        {"GIF frame reaching past the screen", HandMadeGif(2, 2, 10, 20, 5, 3), F::Gif, 15, 23, C::Complete},
        {"GIF frame whose corner and size add past 16 bits", HandMadeGif(1, 1, 65535, 65535, 65535, 65535),
         F::Gif, 131070, 131070, C::Complete},
        {"GIF cut inside an extension", std::string("GIF89a\x01\0\x01\0\0\0\0!\xF9\x04\x01", 17), F::Gif, 1,
         1, C::Truncated},
    });
}

// These formats declare a size and nothing more: the decoder alone tells a cut file. The size
// is the one their decoder reads, or nothing where it would refuse the header.
TEST(ImageHeaderTest, TiffHdrExrAndJpeg2000GiveTheSizeTheDecoderReads)
{
    const cv::Mat picture = testing::TestPicture(37, 23);
    cv::Mat deep;
    picture.convertTo(deep, CV_16UC3, 257);
    cv::Mat floats;
    picture.convertTo(floats, CV_32FC3, 1.0 / 255);
    const std::string format = "FORMAT=32-bit_rle_rgbe\n";
    const std::vector<HeaderCase> cases = {
        {"TIFF", Encoded(".tif", picture), F::Tiff, 37, 23, C::Unknown},
        {"TIFF, 16-bit", Encoded(".tif", deep), F::Tiff, 37, 23, C::Unknown},
        {"TIFF whose directory lies past the first 4 KiB",
         Encoded(".tif", testing::TestPicture(64, 64), {cv::IMWRITE_TIFF_COMPRESSION, 1}), F::Tiff, 64, 64,
         C::Unknown},
        {"big-endian TIFF, LONG sizes", HandMadeTiff(true, false, 4, 37, 23), F::Tiff, 37, 23, C::Unknown},
        {"BigTIFF, LONG8 sizes", HandMadeTiff(false, true, 16, 37, 23), F::Tiff, 37, 23, C::Unknown},
        {"big-endian BigTIFF, SHORT sizes", HandMadeTiff(true, true, 3, 37, 23), F::Tiff, 37, 23, C::Unknown},
        {"TIFF whose directory lies past the end", HandMadeTiff(false, false, 3, 37, 23, 4000), F::Tiff, 0, 0,
         C::Unknown},
        {"TIFF wider than an int", HandMadeTiff(false, false, 4, 2147483648u, 23), F::Tiff, 0, 0, C::Unknown},
        {"TIFF of zero rows", HandMadeTiff(false, true, 16, 37, 0), F::Tiff, 0, 0, C::Unknown},
        {"Radiance HDR", Encoded(".hdr", picture), F::Hdr, 37, 23, C::Unknown},
        {"HDR with comments and settings", HdrWith("# hecho a mano\nEXPOSURE=1.5\n" + format, "-Y 23 +X 37"),
         F::Hdr, 37, 23, C::Unknown},
        {"HDR without its FORMAT line", HdrWith("EXPOSURE=1.5\n", "-Y 23 +X 37"), F::Hdr, 0, 0, C::Unknown},
        {"HDR stored right to left", HdrWith(format, "-Y 23 -X 37"), F::Hdr, 0, 0, C::Unknown},
        {"HDR numbers as sscanf reads them", HdrWith(format, "-Y+23 +X37.9"), F::Hdr, 37, 23, C::Unknown},
        {"HDR height that wraps in the decoder's int", HdrWith(format, "-Y 4294967319 +X 37"), F::Hdr, 37, 23,
         C::Unknown},
        {"HDR negative width", HdrWith(format, "-Y 23 +X -37"), F::Hdr, 0, 0, C::Unknown},
        // The decoder reads lines into 128 bytes: a longer line is read in two, and a line
        // break left alone ends the header.
        {"HDR header line that fills the decoder's buffer",
         HdrWith(format + "#" + std::string(125, 'c') + "\n", "-Y 23 +X 37"), F::Hdr, 37, 23, C::Unknown},
        {"HDR header line one byte longer",
         HdrWith(format + "#" + std::string(126, 'c') + "\n", "-Y 23 +X 37"), F::Hdr, 0, 0, C::Unknown},
        {"OpenEXR", Encoded(".exr", floats), F::Exr, 37, 23, C::Unknown},
        {"OpenEXR data window off the origin", HandMadeExr(-5, 10, 31, 32), F::Exr, 37, 23, C::Unknown},
        {"OpenEXR data window ending before it starts", HandMadeExr(10, 0, 9, 22), F::Exr, 0, 0, C::Unknown},
        {"OpenEXR data window wider than an int", HandMadeExr(INT32_MIN, 0, INT32_MAX, 22), F::Exr, 0, 0,
         C::Unknown},
        // The encoder needs 32 rows for its default number of resolution levels.
        {"JPEG 2000 file", Encoded(".jp2", testing::TestPicture(37, 32)), F::Jpeg2000, 37, 32, C::Unknown},
        {"JPEG 2000 codestream off the grid's origin", HandMadeJ2k(47, 33, 10, 10), F::Jpeg2000, 37, 23,
         C::Unknown},
        {"JPEG 2000 codestream offset past its grid", HandMadeJ2k(47, 33, 50, 10), F::Jpeg2000, 0, 0,
         C::Unknown},
    };
    for (const HeaderCase& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name << ": the encoder wrote nothing";
    }
    ExpectHeaders(cases);
}

// Netpbm numbers are digits only, as the decoder reads them; PFM numbers are whole tokens
// taken by atoi; sizes whose data no file could hold do not overflow.
TEST(ImageHeaderTest, NetpbmHeadersAreReadAsTheDecoderReadsThem)
{
    ExpectHeaders({
        {"fraction ends the number", std::string("P4 6.4 7\n") + std::string(28, 'x'), F::Pnm, 6, 4,
         C::Complete},
        {"comment before a number", "P5\n# hola\n2 2\n255\nabcd", F::Pnm, 2, 2, C::Complete},
        {"minus sign", "P5\n-2 2\n255\nabcd", F::Pnm, 0, 0, C::Damaged},
        {"zero width", "P5\n0 2\n255\nabcd", F::Pnm, 0, 0, C::Damaged},
        {"past INT_MAX", "P6\n2147483648 1\n255\nabc", F::Pnm, 0, 0, C::Damaged},
        {"data past 64 bits", "P6\n2147483647 2147483647\n65535\nabc", F::Pnm, 2147483647, 2147483647,
         C::Truncated},
        {"16-bit samples counted twice", "P5\n2 1\n65535\nabc", F::Pnm, 2, 1, C::Truncated},
        {"header cut short", "P6\n12 3", F::Pnm, 0, 0, C::Truncated},
        {"PFM grey", std::string("Pf\n2 1\n-1.0\n") + std::string(8, '\0'), F::Pfm, 2, 1, C::Complete},
        {"PFM size with a fraction", std::string("Pf\n2.9 1\n-1\n") + std::string(8, '\0'), F::Pfm, 2, 1,
         C::Complete},
        {"PFM negative height", std::string("Pf\n2 -1\n-1\n") + std::string(8, '\0'), F::Pfm, 0, 0,
         C::Damaged},
        {"PFM colour cut short", std::string("PF\n2 1\n-1\n") + std::string(23, '\0'), F::Pfm, 2, 1,
         C::Truncated},
    });
}

TEST(ImageHeaderTest, SignaturesAloneDeclareNothing)
{
    ExpectHeaders({
        {"empty", "", F::Unknown, 0, 0, C::Unknown},
        {"text", "esto no es una imagen", F::Unknown, 0, 0, C::Unknown},
        {"PNG signature without its header chunk", "\x89PNG\r\n\x1a\n", F::Unknown, 0, 0, C::Unknown},
        {"BMP signature without its header", "BM", F::Unknown, 0, 0, C::Unknown},
    });
}

// Reads a file through its own buffer, counting what it hands over, and stops at `cap` bytes.
class CountingFile : public std::streambuf {
public:
    CountingFile(const std::string& name, std::uint64_t cap) : cap_(cap)
    {
        file_.open(name, std::ios::in | std::ios::binary);
    }
    std::uint64_t bytesRead() const { return bytesRead_; }

protected:
    int_type underflow() override
    {
        if (bytesRead_ >= cap_) {
            return traits_type::eof();
        }
        const std::streamsize got = file_.sgetn(buffer_, sizeof buffer_);
        if (got <= 0) {
            return traits_type::eof();
        }
        bytesRead_ += static_cast<std::uint64_t>(got);
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(buffer_[0]);
    }

    pos_type seekoff(off_type offset, std::ios::seekdir from, std::ios::openmode) override
    {
        if (from == std::ios::cur) {
            offset -= egptr() - gptr();  // the file stands past what is still buffered
        }
        setg(buffer_, buffer_, buffer_);
        return file_.pubseekoff(offset, from, std::ios::in);
    }

    pos_type seekpos(pos_type position, std::ios::openmode) override
    {
        setg(buffer_, buffer_, buffer_);
        return file_.pubseekpos(position, std::ios::in);
    }

private:
    std::filebuf file_;
    std::uint64_t cap_;
    std::uint64_t bytesRead_ = 0;
    char buffer_[4096];
};

// A JPEG whose scan runs on through a 6 GiB hole: the header is read without the scan, so it
// ends at once whatever the scan's length.
TEST(ImageHeaderTest, JpegScanIsNotReadThroughASparseFile)
{
    TempDir dir;
    const std::string jpeg = Encoded(".jpg", testing::TestPicture(37, 23));
    const std::string name = dir / "enorme.jpg";
    testing::WriteBytes(name, Cut(jpeg, SegmentAt(jpeg, 0xDA) + 40));
    ASSERT_EQ(truncate(name.c_str(), off_t{6} << 30), 0);

    constexpr std::uint64_t kCap = 1 << 20;
    CountingFile file(name, kCap);
    std::istream in(&file);
    const ImageHeader header = ReadImageHeader(in);
    EXPECT_EQ(header.format, F::Jpeg);
    EXPECT_EQ(header.width, 37);
    EXPECT_EQ(header.height, 23);
    EXPECT_EQ(header.completeness, C::Unknown);
    EXPECT_LE(file.bytesRead(), 64u << 10) << "bytes read of a 6 GiB file";
}

}  // namespace
}  // namespace vitralis
