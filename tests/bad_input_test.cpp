// Bad, hostile and unusual files on both sides of the process-file command.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "command/messages.h"
#include "command/process_file_command.h"
#include "imagefiles/decode/decode_child.h"
#include "imagefiles/header/image_header.h"
#include "imagefiles/readers/decode_image.h"
#include "imagefiles/save/save_image.h"
#include "imagefiles/writers/format_limits.h"
#include "tests/bad_files.h"
#include "tests/scripted_services.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::TempDir;

// Whole bytes of `value`, most or least significant first.
void Put(std::string& out, std::uint64_t value, int bytes, bool bigEndian)
{
    for (int k = 0; k < bytes; ++k) {
        const int shift = 8 * (bigEndian ? bytes - 1 - k : k);
        out += static_cast<char>((value >> shift) & 0xFF);
    }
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

std::string Encoded(const char* extension, const cv::Mat& image, const std::vector<int>& parameters = {})
{
    std::vector<uchar> bytes;
    return cv::imencode(extension, image, bytes, parameters) ? std::string(bytes.begin(), bytes.end())
                                                             : std::string();
}

std::string HdrWith(const std::string& headerLines, const std::string& resolution)
{
    return "#?RADIANCE\n" + headerLines + "\n" + resolution + "\n" + std::string(37 * 4, '\x80');
}

TEST(BadInputTest, EveryInputFileThroughTheCommand)
{
    TempDir dir;
    for (const testing::InputCase& input : testing::MakeInputCases(dir)) {
        SCOPED_TRACE(input.name);
        if (!input.meaningfulForRoot && testing::RunningAsRoot()) {
            continue;  // root reads any file; the other rows still run
        }
        testing::ScriptedServices services;
        services.openAnswer = input.path;
        services.saveAnswer = dir / ("resultado de " + input.name + ".png");
        services.patchCount = 3;
        ProcessFileCommand command(services);
        const RunOutcome outcome = command.Run();
        if (input.message != nullptr) {
            EXPECT_NE(outcome, RunOutcome::Saved);
            EXPECT_EQ(services.log,
                      (std::vector<std::string>{"open", std::string("message ") + input.message}));
            EXPECT_FALSE(testing::Exists(*services.saveAnswer));
            continue;
        }
        ASSERT_EQ(outcome, RunOutcome::Saved);
        // The patchwork is made from what the decoder's colour mode gives.
        const cv::Mat decoded =
            input.expected.empty() ? cv::imread(input.path, cv::IMREAD_COLOR) : input.expected;
        ASSERT_EQ(decoded.size(), input.decodedSize);
        const cv::Mat saved = cv::imread(*services.saveAnswer, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(saved.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(saved, ComposePatchwork(decoded, 3), cv::NORM_INF), 0);
    }
}

TEST(BadInputTest, DeclaredSizeMustFitInMemoryAndUnderTheDecoderCap)
{
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    const struct {
        std::int64_t width, height;
        std::uint64_t available, cap;
        bool fits;
    } cases[] = {
        {100000, 100000, 1024 * kGiB, kGiB, false},  // over the cap whatever the memory
        {30000, 30000, 2 * kGiB, kGiB, false},       // 2.5 GiB decoded, 2 GiB free
        {30000, 30000, 3 * kGiB, kGiB, true},
        {32768, 32768, 1024 * kGiB, kGiB, true},  // exactly the cap
        {32768, 32769, 1024 * kGiB, kGiB, false},
        {4294967295LL, 4294967295LL, UINT64_MAX, UINT64_MAX, false},  // no overflow past 64 bits
        {0, 0, 0, 0, true},                                           // nothing declared: left to the decoder
        {1, 1, 3, kGiB, true},
        {1, 1, 2, kGiB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(DecodedImageFits(c.width, c.height, c.available, c.cap), c.fits);
    }
}

TEST(BadInputTest, HeadersGiveTheSizeAndTellWholeFilesFromCutOnes)
{
    TempDir dir;
    const cv::Mat picture = testing::TestPicture(37, 23);
    const struct {
        const char* extension;
        ImageHeader::Format format;
        std::vector<int> parameters;
    } cases[] = {
        {".png", ImageHeader::Format::Png, {}},
        {".jpg", ImageHeader::Format::Jpeg, {}},
        {".jpg", ImageHeader::Format::Jpeg, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
        {".bmp", ImageHeader::Format::Bmp, {}},
        {".webp", ImageHeader::Format::WebP, {cv::IMWRITE_WEBP_QUALITY, 80}},
        {".webp", ImageHeader::Format::WebP, {cv::IMWRITE_WEBP_QUALITY, 101}},  // lossless
        {".ppm", ImageHeader::Format::Pnm, {}},
        {".pfm", ImageHeader::Format::Pfm, {}},
        {".ras", ImageHeader::Format::SunRaster, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + (c.parameters.empty() ? "" : " with parameters"));
        std::vector<uchar> bytes;
        ASSERT_TRUE(cv::imencode(c.extension, picture, bytes, c.parameters));
        const std::string whole(bytes.begin(), bytes.end());
        testing::WriteBytes(dir / "entera", whole);
        const ImageHeader header = ReadImageHeader(dir / "entera");
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.width, 37);
        EXPECT_EQ(header.height, 23);
        EXPECT_EQ(header.completeness, ImageHeader::Completeness::Complete);

        testing::WriteBytes(dir / "cortada", whole.substr(0, whole.size() * 3 / 4));
        EXPECT_EQ(ReadImageHeader(dir / "cortada").completeness, ImageHeader::Completeness::Truncated);
    }
    testing::WriteBytes(dir / "gif", testing::TinyGif());
    const ImageHeader gif = ReadImageHeader(dir / "gif");
    EXPECT_EQ(gif.format, ImageHeader::Format::Gif);
    EXPECT_EQ(gif.width, 1);
    EXPECT_EQ(gif.height, 1);
    EXPECT_EQ(gif.completeness, ImageHeader::Completeness::Complete);
}

// These formats declare a size and nothing more: the decoder alone tells a cut file. The size
// is the one their decoder reads, or nothing where it would refuse the header.
TEST(BadInputTest, TiffHdrExrAndJpeg2000HeadersGiveTheSizeTheDecoderReads)
{
    using F = ImageHeader::Format;
    TempDir dir;
    const cv::Mat picture = testing::TestPicture(37, 23);
    cv::Mat deep;
    picture.convertTo(deep, CV_16UC3, 257);
    cv::Mat floats;
    picture.convertTo(floats, CV_32FC3, 1.0 / 255);
    const std::string format = "FORMAT=32-bit_rle_rgbe\n";
    const struct {
        const char* name;
        std::string bytes;
        F format;
        std::int64_t width, height;
    } cases[] = {
        {"TIFF", Encoded(".tif", picture), F::Tiff, 37, 23},
        {"TIFF, 16-bit", Encoded(".tif", deep), F::Tiff, 37, 23},
        {"TIFF whose directory lies past the first 4 KiB",
         Encoded(".tif", testing::TestPicture(64, 64), {cv::IMWRITE_TIFF_COMPRESSION, 1}), F::Tiff, 64, 64},
        {"big-endian TIFF, LONG sizes", HandMadeTiff(true, false, 4, 37, 23), F::Tiff, 37, 23},
        {"BigTIFF, LONG8 sizes", HandMadeTiff(false, true, 16, 37, 23), F::Tiff, 37, 23},
        {"big-endian BigTIFF, SHORT sizes", HandMadeTiff(true, true, 3, 37, 23), F::Tiff, 37, 23},
        {"TIFF whose directory lies past the end", HandMadeTiff(false, false, 3, 37, 23, 4000), F::Tiff, 0,
         0},
        {"TIFF wider than an int", HandMadeTiff(false, false, 4, 2147483648u, 23), F::Tiff, 0, 0},
        {"TIFF of zero rows", HandMadeTiff(false, true, 16, 37, 0), F::Tiff, 0, 0},
        {"Radiance HDR", Encoded(".hdr", picture), F::Hdr, 37, 23},
        {"HDR with comments and settings", HdrWith("# hecho a mano\nEXPOSURE=1.5\n" + format, "-Y 23 +X 37"),
         F::Hdr, 37, 23},
        {"HDR without its FORMAT line", HdrWith("EXPOSURE=1.5\n", "-Y 23 +X 37"), F::Hdr, 0, 0},
        {"HDR stored right to left", HdrWith(format, "-Y 23 -X 37"), F::Hdr, 0, 0},
        {"HDR numbers as sscanf reads them", HdrWith(format, "-Y+23 +X37.9"), F::Hdr, 37, 23},
        {"HDR height that wraps in the decoder's int", HdrWith(format, "-Y 4294967319 +X 37"), F::Hdr, 37,
         23},
        {"HDR negative width", HdrWith(format, "-Y 23 +X -37"), F::Hdr, 0, 0},
        // The decoder reads lines into 128 bytes: a longer line is read in two, and a line
        // break left alone ends the header.
        {"HDR header line that fills the decoder's buffer",
         HdrWith(format + "#" + std::string(125, 'c') + "\n", "-Y 23 +X 37"), F::Hdr, 37, 23},
        {"HDR header line one byte longer",
         HdrWith(format + "#" + std::string(126, 'c') + "\n", "-Y 23 +X 37"), F::Hdr, 0, 0},
        {"OpenEXR", Encoded(".exr", floats), F::Exr, 37, 23},
        {"OpenEXR data window off the origin", HandMadeExr(-5, 10, 31, 32), F::Exr, 37, 23},
        {"OpenEXR data window ending before it starts", HandMadeExr(10, 0, 9, 22), F::Exr, 0, 0},
        {"OpenEXR data window wider than an int", HandMadeExr(INT32_MIN, 0, INT32_MAX, 22), F::Exr, 0, 0},
        // The encoder needs 32 rows for its default number of resolution levels.
        {"JPEG 2000 file", Encoded(".jp2", testing::TestPicture(37, 32)), F::Jpeg2000, 37, 32},
        {"JPEG 2000 codestream off the grid's origin", HandMadeJ2k(47, 33, 10, 10), F::Jpeg2000, 37, 23},
        {"JPEG 2000 codestream offset past its grid", HandMadeJ2k(47, 33, 50, 10), F::Jpeg2000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty()) << "the encoder wrote nothing";
        testing::WriteBytes(dir / "imagen", c.bytes);
        const ImageHeader header = ReadImageHeader(dir / "imagen");
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.completeness, ImageHeader::Completeness::Unknown);
    }
}

// Netpbm numbers are digits only, as the decoder reads them; PFM numbers are whole tokens
// taken by atoi; sizes whose data no file could hold do not overflow.
TEST(BadInputTest, NetpbmHeadersAreReadAsTheDecoderReadsThem)
{
    using C = ImageHeader::Completeness;
    using F = ImageHeader::Format;
    TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        F format;
        std::int64_t width, height;
        C completeness;
    } cases[] = {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WriteBytes(dir / "imagen", c.bytes);
        const ImageHeader header = ReadImageHeader(dir / "imagen");
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(static_cast<int>(header.completeness), static_cast<int>(c.completeness));
    }
}

// The decode step hands over three 8-bit channels whatever the decoder returned.
TEST(BadInputTest, DecodedPicturesAreAlwaysThreeChannelBgr)
{
    TempDir dir;
    float samples[6] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.1f};
    const struct {
        const char* name;
        std::string bytes;
        cv::Size size;
    } cases[] = {
        {"PFM grey",
         std::string("Pf\n3 2\n-1\n") + std::string(reinterpret_cast<const char*>(samples), 24),
         {3, 2}},
        {"PNG grey",
         [] {
             std::vector<uchar> png;
             cv::imencode(".png", testing::TestPicture(5, 4, CV_8UC1), png);
             return std::string(png.begin(), png.end());
         }(),
         {5, 4}},
        {"PNG with alpha",
         [] {
             std::vector<uchar> png;
             cv::imencode(".png", testing::TestPicture(5, 4, CV_8UC4), png);
             return std::string(png.begin(), png.end());
         }(),
         {5, 4}},
        {"JPEG grey",
         [] {
             std::vector<uchar> jpeg;
             cv::imencode(".jpg", testing::TestPicture(5, 4, CV_8UC1), jpeg);
             return std::string(jpeg.begin(), jpeg.end());
         }(),
         {5, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WriteBytes(dir / "imagen", c.bytes);
        const LoadedImage loaded = DecodeImageFile(dir / "imagen");
        EXPECT_EQ(loaded.failure, LoadedImage::Failure::None);
        EXPECT_EQ(loaded.image.type(), CV_8UC3);
        EXPECT_EQ(loaded.image.size(), c.size);
    }
}

// Cut short before its end marker is refused by the header; cut inside the scan data with an
// end marker put back, only the decoder can tell.
TEST(BadInputTest, JpegWhoseScanEndsEarlyIsRefusedEvenWithAnEndMarker)
{
    TempDir dir;
    cv::Mat noise(64, 64, CV_8UC3);
    cv::randu(noise, 0, 256);
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        std::vector<uchar> bytes;
        cv::imencode(".jpg", noise, bytes, {cv::IMWRITE_JPEG_PROGRESSIVE, progressive ? 1 : 0});
        const std::string whole(bytes.begin(), bytes.end());
        testing::WriteBytes(dir / "entera.jpg", whole);
        EXPECT_EQ(DecodeImageFile(dir / "entera.jpg").failure, LoadedImage::Failure::None);
        testing::WriteBytes(dir / "cortada.jpg", whole.substr(0, whole.size() / 2) + "\xFF\xD9");
        EXPECT_EQ(ReadImageHeader(dir / "cortada.jpg").completeness, ImageHeader::Completeness::Complete);
        EXPECT_EQ(DecodeImageFile(dir / "cortada.jpg").failure, LoadedImage::Failure::Unreadable);
    }
}

// A child that never answers is killed at its time limit, and the window was served meanwhile;
// one that cannot be started fails the load at once.
TEST(BadInputTest, DecodeChildThatHangsOrCannotStartFailsTheLoad)
{
    TempDir dir;
    testing::WritePicture(dir / "imagen.png", testing::TestPicture(8, 8));
    const int file = open((dir / "imagen.png").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);

    DecodeChild hanging("/usr/bin/yes");  // never reads its socket
    ASSERT_TRUE(hanging.running());
    hanging.headerTimeLimit = std::chrono::milliseconds(300);
    int dispatches = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hanging.Decode(file, [&dispatches] { ++dispatches; }).failure,
              LoadedImage::Failure::Unreadable);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.3);
    EXPECT_LT(seconds, 3.0);
    EXPECT_GE(dispatches, 5);
    EXPECT_FALSE(hanging.running());

    DecodeChild missing(dir / "no-existe");
    EXPECT_FALSE(missing.running());
    EXPECT_EQ(missing.Decode(file, {}).failure, LoadedImage::Failure::Unreadable);

    DecodeChild real(DecodeChildProgram());
    const LoadedImage loaded = real.Decode(file, {});
    EXPECT_EQ(loaded.failure, LoadedImage::Failure::None);
    EXPECT_EQ(cv::norm(loaded.image, cv::imread(dir / "imagen.png"), cv::NORM_INF), 0);
    close(file);
}

TEST(BadInputTest, FormatLimitsBySize)
{
    const struct {
        const char* extension;
        std::int64_t width, height;
        int channels;
        bool fits;
    } cases[] = {
        {".jpg", 65500, 65500, 3, true},
        {".jpg", 65501, 10, 3, false},
        {".JPEG", 10, 65501, 3, false},
        {".webp", 16383, 16383, 3, true},
        {".webp", 16384, 10, 3, false},
        {".WebP", 10, 16384, 3, false},
        // Rows of 300 000 bytes: 14 316 of them plus the header stay under 4 GiB, 14 317 do not.
        {".bmp", 100000, 14316, 3, true},
        {".bmp", 100000, 14317, 3, false},
        {".dib", 100000, 14317, 3, false},
        {".bmp", 65536, 65535, 1, true},  // 4 GiB - 64 KiB + header and palette
        {".png", 100000, 100000, 3, true},
        {".tif", 100000, 100000, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        EXPECT_EQ(FormatCanHold(c.extension, c.width, c.height, c.channels), c.fits);
    }
}

// A failed save changes nothing in the target's folder: no new file, no temporary file, and
// an existing file at the target keeps its contents.
struct SaveFailure {
    const char* name;
    std::string target;
    cv::Mat image;
    bool meaningfulForRoot = true;
};

TEST(BadInputTest, FailedSavesLeaveEverythingAsItWas)
{
    TempDir dir;
    const cv::Mat small = testing::TestPicture(30, 20);
    testing::WriteBytes(dir / "archivo.txt", "un archivo, no una carpeta");
    mkdir((dir / "carpeta.png").c_str(), 0755);
    mkdir((dir / "cerrada").c_str(), 0555);
    for (const char* existing :
         {"sin-extension", "salida.xyz", "solo-lectura.png", "ancha.jpg", "ancha.webp"}) {
        testing::WriteBytes(dir / existing, std::string("contenido anterior de ") + existing);
    }
    chmod((dir / "solo-lectura.png").c_str(), 0444);

    const std::vector<SaveFailure> cases = {
        {"folder that does not exist", dir / "no-existe/salida.png", small},
        {"parent is a regular file", dir / "archivo.txt/salida.png", small},
        {"folder without write permission", dir / "cerrada/salida.png", small, false},
        {"name without extension", dir / "sin-extension", small},
        {"unknown extension", dir / "salida.xyz", small},
        {"target is a folder", dir / "carpeta.png", small},
        {"read-only existing file", dir / "solo-lectura.png", small, false},
        {"JPEG wider than 65 500 px", dir / "ancha.jpg", cv::Mat(1, 65501, CV_8UC3, cv::Scalar(1, 2, 3))},
        {"WebP wider than 16 383 px", dir / "ancha.webp", cv::Mat(1, 16384, CV_8UC3, cv::Scalar(1, 2, 3))},
        {"empty image", dir / "vacia.png", cv::Mat()},
    };
    for (const SaveFailure& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.meaningfulForRoot && testing::RunningAsRoot()) {
            continue;  // root writes anywhere; the parent-is-a-file row fails for root too
        }
        const std::vector<std::string> before = dir.Names();
        const std::string contents = testing::ReadBytes(c.target);
        EXPECT_FALSE(SaveResultImage(c.target, c.image));
        EXPECT_EQ(dir.Names(), before);
        EXPECT_EQ(testing::ReadBytes(c.target), contents);
        EXPECT_EQ(testing::ReadBytes(dir / "cerrada/salida.png"), "");
    }
}

// A full disk, simulated with a file-size limit (root is bound by it too). The BMP, WebP and
// netpbm encoders ignore the short write and report success; the save must not.
TEST(BadInputTest, ShortWritesAreFailuresAndKeepTheOldFile)
{
    TempDir dir;
    cv::Mat noise(150, 200, CV_8UC3);
    cv::randu(noise, 0, 256);
    for (const char* extension : {".bmp", ".webp", ".ppm", ".ras", ".png", ".jpg", ".tif"}) {
        SCOPED_TRACE(extension);
        const std::string target = dir / (std::string("salida") + extension);
        testing::WriteBytes(target, "contenido anterior");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{8192, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
            _exit(SaveResultImage(target, noise) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save reported success";
        EXPECT_EQ(testing::ReadBytes(target), "contenido anterior");
        EXPECT_EQ(dir.Names().size(), 1u) << "a temporary file was left behind";
        std::remove(target.c_str());
    }
}

TEST(BadInputTest, EveryWritableFormatSavesWhole)
{
    TempDir dir;
    // 32 rows at least: JPEG 2000's encoder needs them for its default resolution levels.
    const cv::Mat picture = testing::TestPicture(37, 33);
    for (const char* extension : {".png", ".jpg", ".jpeg", ".bmp", ".dib", ".tif", ".tiff", ".webp", ".ppm",
                                  ".pnm", ".ras", ".sr", ".pfm", ".hdr", ".jp2", ".PNG"}) {
        SCOPED_TRACE(extension);
        const std::string target = dir / (std::string("salida") + extension);
        ASSERT_TRUE(SaveResultImage(target, picture));
        EXPECT_EQ(cv::imread(target, cv::IMREAD_COLOR).size(), picture.size());
    }
}

}  // namespace
}  // namespace vitralis
