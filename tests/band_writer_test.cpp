// The streaming writers: what they write decodes to the image fed to them band by band,
// and every failure on the way is reported.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>
#include <zlib.h>

#include "imagefiles/save/save_image.h"
#include "imagefiles/writers/make_band_writer.h"
#include "imagefiles/writers/tiff_band_writer.h"
#include "tests/run_program.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::NoiseImage;
using testing::TempDir;

// Feeds `image` to the writer for `extension` in bands of the given heights (the last one
// repeated until the image ends) and finishes the file. False if any step failed; `cause`,
// when given, is then what the writer said of the failure.
bool WriteInBands(const std::string& extension, int fd, const cv::Mat& image, const std::vector<int>& heights,
                  int threads = 0, const EmbeddedMetadata& metadata = {}, FailureCause* cause = nullptr)
{
    const std::unique_ptr<BandWriter> writer = MakeBandWriter(OutputFormatOf(extension), fd, image.cols,
                                                              image.rows, image.type(), {threads, metadata});
    if (writer == nullptr) {
        ADD_FAILURE() << "no writer for " << extension;
        return false;
    }
    int top = 0;
    bool written = true;
    for (std::size_t i = 0; written && top < image.rows; ++i) {
        const int rows = std::min(heights[std::min(i, heights.size() - 1)], image.rows - top);
        written = writer->WriteBand(image.rowRange(top, top + rows));
        top += rows;
    }
    written = written && writer->Finish();
    if (cause != nullptr) {
        *cause = writer->cause();
    }
    return written;
}

bool WriteFile(const std::string& fileName, const cv::Mat& image, const std::vector<int>& heights,
               int threads = 0, const EmbeddedMetadata& metadata = {})
{
    const int fd = open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create " << fileName;
        return false;
    }
    const bool written =
        WriteInBands(fileName.substr(fileName.rfind('.')), fd, image, heights, threads, metadata);
    close(fd);
    return written;
}

const char* const kLossless[] = {".bmp", ".png", ".tif"};
const char* const kStreamed[] = {".bmp", ".png", ".tif", ".jpg", ".ppm", ".pgm", ".pbm", ".pfm"};

TEST(BandWriterTest, WritersExistForTheStreamedExtensionsOnly)
{
    const struct {
        const char* extension;
        bool streamed;
    } cases[] = {
        {".bmp", true},  {".BMP", true}, {".dib", true},   {".Dib", true}, {".gif", false}, {".webp", false},
        {".ppm", true},  {".pnm", true}, {".pgm", true},   {".pbm", true}, {".pfm", true},  {".sr", false},
        {".pam", false}, {"", false},    {".bmp.", false}, {"bmp", false},
    };
    TempDir dir;
    const int fd = open((dir / "salida").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(MakeBandWriter(OutputFormatOf(c.extension), fd, 10, 10, CV_8UC3) != nullptr, c.streamed);
    }
    close(fd);
}

TEST(BandWriterTest, LosslessFilesDecodeToTheImageFedInUnevenBands)
{
    // Widths that leave BMP row padding and odd strip and band ends; bands not dividing the height.
    const struct {
        int width, height, type;
        std::vector<int> heights;
    } cases[] = {
        {101, 91, CV_8UC3, {13}},         // 7 bands of 13 rows
        {37, 100, CV_8UC3, {1, 40, 50}},  // ragged bands, the last one short
        {1, 1, CV_8UC3, {1}},
        {203, 17, CV_8UC3, {17}},  // one band
        {50, 30, CV_8UC1, {7}},
        {23, 19, CV_8UC4, {5}},
        {700, 600, CV_8UC3, {64}},  // compressed data over several chunks
    };
    TempDir dir;
    for (const char* extension : kLossless) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(extension) + " " + std::to_string(c.width) + "x" +
                         std::to_string(c.height) + " channels " + std::to_string(CV_MAT_CN(c.type)));
            if (CV_MAT_CN(c.type) == 4 && std::string(extension) == ".bmp") {
                continue;  // OpenCV reads 32-bit BMPs as three channels; the bytes test covers them
            }
            const cv::Mat image = NoiseImage(c.width, c.height, c.type);
            const std::string fileName = dir / (std::string("salida") + extension);
            ASSERT_TRUE(WriteFile(fileName, image, c.heights));
            const cv::Mat decoded = cv::imread(fileName, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(decoded.size(), image.size());
            ASSERT_EQ(decoded.type(), image.type());
            EXPECT_EQ(cv::norm(decoded, image, cv::NORM_INF), 0);
        }
    }
}

// Users who saved BMPs before get the same files byte for byte.
TEST(BandWriterTest, BmpIsTheBytesOpenCvWrites)
{
    TempDir dir;
    for (const int type : {CV_8UC3, CV_8UC1, CV_8UC4}) {
        SCOPED_TRACE(CV_MAT_CN(type));
        const cv::Mat image = NoiseImage(45, 31, type);
        const std::string fileName = dir / "salida.bmp";
        ASSERT_TRUE(WriteFile(fileName, image, {6}));
        std::vector<uchar> expected;
        ASSERT_TRUE(cv::imencode(".bmp", image, expected));
        EXPECT_EQ(testing::ReadBytes(fileName), std::string(expected.begin(), expected.end()));
    }
}

// Netpbm and PFM files were saved in one piece by the image library: the same bytes, from the
// picture as each format holds it, whatever the bands. Widths that leave PBM rows a partial
// byte, and PFM's bottom-up rows over several chunks.
TEST(BandWriterTest, NetpbmAndPfmAreTheBytesOpenCvWrites)
{
    const auto grey = [](const cv::Mat& image) {
        cv::Mat converted = image;
        if (image.channels() != 1) {
            cv::cvtColor(image, converted, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        }
        return converted;
    };
    const auto blackAndWhite = [&](const cv::Mat& image) {
        cv::Mat converted = grey(image);
        if (image.channels() != 1) {
            cv::threshold(converted, converted, 127, 255, cv::THRESH_BINARY);
        }
        return converted;
    };
    const auto floats = [](const cv::Mat& image) {
        cv::Mat converted;
        image.convertTo(converted, CV_32F, 1.0 / 255.0);
        return converted;
    };
    const auto same = [](const cv::Mat& image) { return image; };
    const struct {
        const char* extension;
        std::function<cv::Mat(const cv::Mat&)> asHeld;
        std::vector<int> types;
    } formats[] = {
        {".ppm", same, {CV_8UC3}},
        {".pnm", same, {CV_8UC3, CV_8UC1}},
        {".pgm", grey, {CV_8UC3, CV_8UC1, CV_8UC4}},
        {".pbm", blackAndWhite, {CV_8UC3, CV_8UC1, CV_8UC4}},
        {".pfm", floats, {CV_8UC3, CV_8UC1}},
    };
    const struct {
        int width, height;
        std::vector<int> heights;
    } sizes[] = {
        {45, 31, {6}}, {1, 3, {1}}, {9, 17, {1, 40}}, {16, 5, {5}}, {1500, 900, {70}},
    };
    TempDir dir;
    for (const auto& format : formats) {
        for (const int type : format.types) {
            for (const auto& size : sizes) {
                SCOPED_TRACE(std::string(format.extension) + " " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + " channels " + std::to_string(CV_MAT_CN(type)));
                const cv::Mat image = NoiseImage(size.width, size.height, type);
                const std::string fileName = dir / (std::string("salida") + format.extension);
                ASSERT_TRUE(WriteFile(fileName, image, size.heights));
                std::vector<uchar> expected;
                ASSERT_TRUE(cv::imencode(format.extension, format.asHeld(image), expected));
                const std::string written = testing::ReadBytes(fileName);
                EXPECT_TRUE(written == std::string(expected.begin(), expected.end()));
                EXPECT_EQ(KnownFileSize(OutputFormatOf(format.extension), size.width, size.height, type),
                          std::optional<std::uint64_t>(written.size()));
            }
        }
    }
}

// Where the image library's encoder writes nothing, so does the band writer: no file that
// some other program would make of those channels.
TEST(BandWriterTest, NetpbmAndPfmRefuseWhatTheirEncoderRefuses)
{
    TempDir dir;
    const int fd = open((dir / "salida").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    for (const char* extension : {".ppm", ".pfm"}) {
        SCOPED_TRACE(extension);
        std::vector<uchar> bytes;
        EXPECT_FALSE(cv::haveImageWriter(extension) && [&] {
            try {
                return cv::imencode(extension, NoiseImage(4, 4, CV_8UC4), bytes);
            } catch (const cv::Exception&) {
                return false;
            }
        }());
        EXPECT_EQ(MakeBandWriter(OutputFormatOf(extension), fd, 4, 4, CV_8UC4), nullptr);
    }
    close(fd);
}

std::uint32_t BigEndianAt(const std::string& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    }
    return value;
}

std::uint32_t LittleEndianAt(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    }
    return value;
}

// The resolution each format stores, read from the file: per metre or per inch, as
// "300/inch" or "11811/metre"; "none" where the file has no resolution.
std::string StoredResolution(const std::string& fileName, const std::string& extension)
{
    const std::string bytes = testing::ReadBytes(fileName);
    if (extension == ".png") {
        const std::size_t at = bytes.find("pHYs");
        if (at == std::string::npos || at > bytes.find("IDAT")) {
            return "none";
        }
        return std::to_string(BigEndianAt(bytes, at + 4, 4)) + "x" +
               std::to_string(BigEndianAt(bytes, at + 8, 4)) +
               (bytes.at(at + 12) == 1 ? "/metre" : "/unknown");
    }
    if (extension == ".jpg") {
        // SOI, then the JFIF APP0: its units, then its densities.
        if (bytes.compare(6, 5, std::string("JFIF\0", 5)) != 0 || bytes.at(13) == 0) {
            return "none";
        }
        return std::to_string(BigEndianAt(bytes, 14, 2)) + "x" + std::to_string(BigEndianAt(bytes, 16, 2)) +
               (bytes.at(13) == 1 ? "/inch" : "/cm");
    }
    if (extension == ".bmp") {
        if (LittleEndianAt(bytes, 38) == 0) {
            return "none";
        }
        return std::to_string(LittleEndianAt(bytes, 38)) + "x" + std::to_string(LittleEndianAt(bytes, 42)) +
               "/metre";
    }
    TIFF* file = TIFFOpen(fileName.c_str(), "r");
    float x = 0, y = 0;
    std::uint16_t unit = 0;
    const bool has = file != nullptr && TIFFGetField(file, TIFFTAG_XRESOLUTION, &x) == 1 &&
                     TIFFGetField(file, TIFFTAG_YRESOLUTION, &y) == 1 &&
                     TIFFGetField(file, TIFFTAG_RESOLUTIONUNIT, &unit) == 1;
    if (file != nullptr) {
        TIFFClose(file);
    }
    if (!has) {
        return "none";
    }
    return std::to_string(static_cast<int>(x)) + "x" + std::to_string(static_cast<int>(y)) +
           (unit == RESUNIT_INCH ? "/inch" : "/other");
}

// A print resolution goes where each format keeps one, per metre rounded where it counts per
// metre, and changes no pixel; without one, none is written.
TEST(BandWriterTest, ResolutionIsStoredWhereEachFormatKeepsIt)
{
    const struct {
        const char* extension;
        int dotsPerInch;
        const char* stored;
    } cases[] = {
        {".png", 300, "11811x11811/metre"},
        {".png", 1, "39x39/metre"},
        {".png", 10000, "393701x393701/metre"},
        {".jpg", 300, "300x300/inch"},
        {".jpg", 10000, "10000x10000/inch"},
        {".tif", 72, "72x72/inch"},
        {".tif", 10000, "10000x10000/inch"},
        {".bmp", 300, "11811x11811/metre"},
        {".bmp", 2, "79x79/metre"},
    };
    TempDir dir;
    const cv::Mat image = NoiseImage(33, 21, CV_8UC3);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.dotsPerInch));
        const std::string fileName = dir / (std::string("salida") + c.extension);
        EmbeddedMetadata metadata;
        metadata.dotsPerInch = c.dotsPerInch;
        ASSERT_TRUE(WriteFile(fileName, image, {8}, 1, metadata));
        EXPECT_EQ(StoredResolution(fileName, c.extension), c.stored);
        const cv::Mat decoded = cv::imread(fileName, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(decoded.size(), image.size());
        if (std::string(c.extension) != ".jpg") {
            EXPECT_EQ(cv::norm(decoded, image, cv::NORM_INF), 0);
        }
        ASSERT_TRUE(WriteFile(fileName, image, {8}, 1));
        EXPECT_EQ(StoredResolution(fileName, c.extension), "none");
    }
}

// libtiff's reading of every sample, in OpenCV's channel order; empty on any error. The tags
// are what the writer promises: Deflate with the horizontal predictor.
cv::Mat ReadWithLibtiff(const std::string& fileName, int channels)
{
    TIFF* file = TIFFOpen(fileName.c_str(), "r");
    if (file == nullptr) {
        return {};
    }
    std::uint32_t width = 0, height = 0;
    std::uint16_t compression = 0, predictor = 0;
    TIFFGetField(file, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(file, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(file, TIFFTAG_PREDICTOR, &predictor);
    cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_8UC(channels));
    bool ok = compression == COMPRESSION_ADOBE_DEFLATE && predictor == PREDICTOR_HORIZONTAL;
    for (int y = 0; ok && y < image.rows; ++y) {
        ok = TIFFReadScanline(file, image.ptr(y), static_cast<std::uint32_t>(y)) == 1;
    }
    // zlib checks each strip's end and Adler-32, which libtiff's reading may let pass.
    std::vector<unsigned char> raw, inflated;
    for (tstrip_t strip = 0; ok && strip < TIFFNumberOfStrips(file); ++strip) {
        raw.resize(static_cast<std::size_t>(TIFFRawStripSize(file, strip)));
        inflated.resize(static_cast<std::size_t>(TIFFStripSize(file)) + 1);
        uLongf size = inflated.size();
        ok = TIFFReadRawStrip(file, strip, raw.data(), static_cast<tmsize_t>(raw.size())) ==
                 static_cast<tmsize_t>(raw.size()) &&
             uncompress(inflated.data(), &size, raw.data(), raw.size()) == Z_OK;
    }
    TIFFClose(file);
    if (!ok) {
        return {};
    }
    if (channels == 3) {
        cv::cvtColor(image, image, cv::COLOR_RGB2BGR);
    } else if (channels == 4) {
        cv::cvtColor(image, image, cv::COLOR_RGBA2BGRA);
    }
    return image;
}

// ImageMagick's reading, in OpenCV's channel order; empty if it failed.
cv::Mat ReadWithImageMagick(const std::string& fileName, int channels)
{
    const char* const map = channels == 1 ? "gray:-" : channels == 3 ? "bgr:-" : "bgra:-";
    const testing::ProgramRun run = testing::RunProgram({"/usr/bin/convert", fileName, "-depth", "8", map});
    cv::Mat image(1, static_cast<int>(run.output.size()), CV_8UC1);
    if (!run.exited || run.status != 0 || run.output.empty()) {
        return {};
    }
    std::copy(run.output.begin(), run.output.end(), image.data);
    return image.reshape(channels, 1);
}

// Every reader gets the exact samples, and the file the same bytes, however many threads
// deflate the strips: pictures that compress, noise that deflate would make larger (its
// strips are stored), rows wider than a strip, strips that straddle bands.
TEST(BandWriterTest, TiffDecodesExactlyInEveryReader)
{
    TempDir dir;
    for (const int type : {CV_8UC3, CV_8UC1, CV_8UC4}) {
        const struct {
            const char* name;
            cv::Mat picture;
        } cases[] = {
            {"wide", testing::TestPicture(90001 / CV_MAT_CN(type), 5, type)},
            {"small", testing::TestPicture(45, 31, type)},
            {"across bands", testing::TestPicture(1500, 300, type)},
            {"noise", testing::NoiseImage(700, 390, type)},
            {"flat", cv::Mat(300, 2000, type, cv::Scalar(40, 90, 200, 255))},
        };
        for (const auto& c : cases) {
            std::string onOneThread;
            for (const int threads : {1, 2, 5}) {
                SCOPED_TRACE(std::string(c.name) + " channels " + std::to_string(CV_MAT_CN(type)) +
                             " threads " + std::to_string(threads));
                const std::string fileName = dir / "salida.tif";
                ASSERT_TRUE(WriteFile(fileName, c.picture, {7, 64}, threads));
                // The strips do not depend on which thread made them.
                const std::string bytes = testing::ReadBytes(fileName);
                if (threads == 1) {
                    onOneThread = bytes;
                }
                EXPECT_EQ(bytes, onOneThread);
                const cv::Mat byLibtiff = ReadWithLibtiff(fileName, c.picture.channels());
                ASSERT_EQ(byLibtiff.size(), c.picture.size());
                EXPECT_EQ(cv::norm(byLibtiff, c.picture, cv::NORM_INF), 0);
                const cv::Mat byOpenCv = cv::imread(fileName, cv::IMREAD_UNCHANGED);
                ASSERT_EQ(byOpenCv.size(), c.picture.size());
                EXPECT_EQ(cv::norm(byOpenCv, c.picture, cv::NORM_INF), 0);
                // Debian's ImageMagick refuses pictures over 16 000 pixels wide by its policy.
                if (threads == 2 && c.picture.cols <= 16000) {
                    const cv::Mat byMagick = ReadWithImageMagick(fileName, c.picture.channels());
                    ASSERT_EQ(byMagick.total(), c.picture.total());
                    EXPECT_EQ(cv::norm(byMagick, c.picture.reshape(0, 1), cv::NORM_INF), 0);
                }
            }
        }
    }
}

// Noise cannot be squeezed: its file stays within the stored strips' bound, which is what
// the choice of BigTIFF is made from.
TEST(BandWriterTest, TiffOfNoiseStaysWithinItsBound)
{
    TempDir dir;
    const cv::Mat noise = testing::NoiseImage(4000, 200, CV_8UC3);
    const std::string fileName = dir / "salida.tif";
    ASSERT_TRUE(WriteFile(fileName, noise, {75}, 3));
    const std::uint64_t raw = noise.total() * noise.elemSize();
    EXPECT_LE(testing::ReadBytes(fileName).size(), raw + raw / 65535 * 5 + 200 * 16 + 4096);
}

// The restart interval a JPEG's header declares (its DRI segment), 0 without one.
int RestartIntervalOf(const std::string& jpeg)
{
    for (std::size_t at = 2; at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF;) {
        const auto byte = [&](std::size_t i) {
            return static_cast<int>(static_cast<unsigned char>(jpeg[i]));
        };
        if (byte(at + 1) == 0xDD) {
            return byte(at + 4) << 8 | byte(at + 5);
        }
        if (byte(at + 1) == 0xDA) {
            break;
        }
        at += 2 + static_cast<std::size_t>(byte(at + 2) << 8 | byte(at + 3));
    }
    return 0;
}

// The strips, encoded on any number of threads and joined with restart markers, are byte for
// byte the one libjpeg stream cv::imwrite makes with that restart interval, markers numbered
// across the strips (over eight of them, so the numbers wrap); and they decode to exactly
// what cv::imwrite's stream without restarts decodes to, at about its size.
TEST(BandWriterTest, JpegIsOneStreamWithRestartsAndDecodesAsOneWithout)
{
    TempDir dir;
    const struct {
        int width, height, type;
        std::vector<int> heights;
    } cases[] = {
        // One strip each.
        {101, 91, CV_8UC3, {13}},
        {37, 100, CV_8UC3, {1, 40, 50}},
        {50, 30, CV_8UC1, {7}},
        {23, 19, CV_8UC4, {5}},
        // Up to 16 strips of two to five MCU rows, straddling bands, the last one short.
        {4000, 500, CV_8UC3, {75}},
        {2001, 450, CV_8UC1, {7, 100}},
        {1503, 301, CV_8UC4, {64}},
    };
    for (const auto& c : cases) {
        const cv::Mat image = testing::TestPicture(c.width, c.height, c.type);
        std::vector<uchar> plain;
        ASSERT_TRUE(cv::imencode(".jpg", image, plain));
        const cv::Mat plainDecoded = cv::imdecode(plain, cv::IMREAD_UNCHANGED);
        for (const int threads : {1, 2, 5}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " channels " +
                         std::to_string(CV_MAT_CN(c.type)) + " threads " + std::to_string(threads));
            const std::string fileName = dir / "salida.jpg";
            ASSERT_TRUE(WriteFile(fileName, image, c.heights, threads));
            const std::string written = testing::ReadBytes(fileName);
            const int interval = RestartIntervalOf(written);
            ASSERT_GT(interval, 0);
            std::vector<uchar> expected;
            ASSERT_TRUE(cv::imencode(".jpg", image, expected, {cv::IMWRITE_JPEG_RST_INTERVAL, interval}));
            EXPECT_EQ(written, std::string(expected.begin(), expected.end()));

            const cv::Mat decoded = cv::imread(fileName, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(decoded.size(), plainDecoded.size());
            EXPECT_EQ(cv::norm(decoded, plainDecoded, cv::NORM_INF), 0);
            EXPECT_LE(written.size(), plain.size() + plain.size() / 100 + 8);
        }
        if (c.width > 1000) {
            // ImageMagick decodes through libjpeg too, to the same pixels.
            const cv::Mat byMagick = ReadWithImageMagick(dir / "salida.jpg", plainDecoded.channels());
            ASSERT_EQ(byMagick.total(), plainDecoded.total());
            EXPECT_EQ(cv::norm(byMagick, plainDecoded.reshape(0, 1), cv::NORM_INF), 0);
        }
    }
}

// A JPEG's header says nothing of its scans: the save's check finds a cut one by its end.
TEST(BandWriterTest, JpegCutShortIsNotWhole)
{
    TempDir dir;
    const cv::Mat image = NoiseImage(40, 30, CV_8UC3);
    const std::string fileName = dir / "salida.jpg";
    ASSERT_TRUE(WriteFile(fileName, image, {8}));
    EXPECT_TRUE(WrittenFileIsWhole(fileName, image.cols, image.rows));
    const std::string whole = testing::ReadBytes(fileName);
    for (const std::size_t missing : {std::size_t{1}, std::size_t{2}, whole.size() / 2}) {
        SCOPED_TRACE(std::to_string(missing) + " bytes missing");
        testing::WriteBytes(fileName, whole.substr(0, whole.size() - missing));
        EXPECT_FALSE(WrittenFileIsWhole(fileName, image.cols, image.rows));
    }
}

// libjpeg's own refusal comes back as false, silently, and the process goes on.
TEST(BandWriterTest, JpegPastItsLimitFailsQuietly)
{
    TempDir dir;
    // Too wide, or too tall: no strip is as tall, but the header is the whole picture's.
    for (const cv::Size size : {cv::Size(65501, 2), cv::Size(1, 65501)}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const int fd = open((dir / "salida.jpg").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const cv::Mat row = NoiseImage(size.width, 1, CV_8UC3);
        const auto writer = MakeBandWriter(OutputFormatOf(".jpg"), fd, size.width, size.height, CV_8UC3);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(writer->WriteBand(row));
        EXPECT_FALSE(writer->WriteBand(row));
        EXPECT_FALSE(writer->Finish());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        // What libjpeg said is kept for the detail line, and no errno is made up for it.
        EXPECT_NE(writer->cause().library.find("65500"), std::string::npos) << writer->cause().library;
        EXPECT_EQ(writer->cause().error, 0);
        close(fd);
    }
}

TEST(BandWriterTest, BigTiffOnlyWhereTheFileCouldPassFourGiB)
{
    const struct {
        int width, height, channels;
        bool big;
    } cases[] = {
        {100000, 75000, 3, true},  // N = 1000 on a 4:3 picture
        {40000, 30000, 3, false},  // 3.35 GiB of pixels: even stored, under 4 GiB
        {65535, 65000, 1, false},  // 3.97 GiB, and the stored blocks' headers still fit
        {65535, 65537, 1, true},   // 4 GiB less a byte: the blocks' headers pass it
        {30000, 22500, 3, false}, {1, 1, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(TiffNeedsBigTiff(c.width, c.height, c.channels), c.big);
    }
}

TEST(BandWriterTest, BigTiffDecodesToTheImage)
{
    TempDir dir;
    const cv::Mat image = NoiseImage(61, 43, CV_8UC3);
    const std::string fileName = dir / "salida.tif";
    const int fd = open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    TiffBandWriter writer(fd, image.cols, image.rows, 3, 2, true);
    EXPECT_TRUE(writer.WriteBand(image.rowRange(0, 20)));
    EXPECT_TRUE(writer.WriteBand(image.rowRange(20, 43)));
    EXPECT_TRUE(writer.Finish());
    close(fd);
    EXPECT_EQ(testing::ReadBytes(fileName).substr(0, 4), std::string("II\x2b\0", 4));
    // The save's own check reads the size back from the BigTIFF directory.
    EXPECT_TRUE(WrittenFileIsWhole(fileName, image.cols, image.rows));
    EXPECT_FALSE(WrittenFileIsWhole(fileName, image.cols, image.rows + 1));
    const cv::Mat decoded = cv::imread(fileName, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.size(), image.size());
    EXPECT_EQ(cv::norm(decoded, image, cv::NORM_INF), 0);
}

TEST(BandWriterTest, KnownSizeIsTheWrittenFilesSize)
{
    TempDir dir;
    for (const int type : {CV_8UC3, CV_8UC1}) {
        for (const int width : {1, 2, 3, 4, 97}) {
            SCOPED_TRACE(std::to_string(width) + " channels " + std::to_string(CV_MAT_CN(type)));
            const cv::Mat image = NoiseImage(width, 11, type);
            const std::string fileName = dir / "salida.bmp";
            ASSERT_TRUE(WriteFile(fileName, image, {4}));
            const std::optional<std::uint64_t> known = KnownFileSize(OutputFormatOf(".BMP"), width, 11, type);
            ASSERT_TRUE(known.has_value());
            EXPECT_EQ(*known, testing::ReadBytes(fileName).size());
        }
    }
    for (const char* extension : {".gif", ".webp", ".png", ".jpg", ".tif"}) {
        SCOPED_TRACE(extension);
        EXPECT_FALSE(KnownFileSize(OutputFormatOf(extension), 100, 100, CV_8UC3).has_value());
    }
}

TEST(BandWriterTest, BandsThatDoNotFitTheImageAreRefused)
{
    TempDir dir;
    const cv::Mat image = NoiseImage(20, 10, CV_8UC3);
    for (const char* extension : kStreamed) {
        SCOPED_TRACE(extension);
        const int fd = open((dir / "salida").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const auto tooMany = MakeBandWriter(OutputFormatOf(extension), fd, 20, 10, CV_8UC3);
        EXPECT_TRUE(tooMany->WriteBand(image.rowRange(0, 6)));
        EXPECT_FALSE(tooMany->WriteBand(image.rowRange(0, 6))) << "past the declared height";
        EXPECT_FALSE(tooMany->Finish());

        const auto wrongWidth = MakeBandWriter(OutputFormatOf(extension), fd, 20, 10, CV_8UC3);
        EXPECT_FALSE(wrongWidth->WriteBand(image.colRange(0, 19)));

        const auto missingRows = MakeBandWriter(OutputFormatOf(extension), fd, 20, 10, CV_8UC3);
        EXPECT_TRUE(missingRows->WriteBand(image.rowRange(0, 6)));
        EXPECT_FALSE(missingRows->Finish()) << "rows missing";
        close(fd);
    }
    // A BMP over 4 GiB, whose size field would wrap, is refused before anything is written.
    const int fd = open((dir / "salida.bmp").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const auto tooLarge = MakeBandWriter(OutputFormatOf(".bmp"), fd, 40000, 40000, CV_8UC3);
    EXPECT_FALSE(tooLarge->WriteBand(cv::Mat(1, 40000, CV_8UC3, cv::Scalar(1, 2, 3))));
    EXPECT_FALSE(tooLarge->Finish());
    struct stat written {};
    ASSERT_EQ(fstat(fd, &written), 0);
    EXPECT_EQ(written.st_size, 0);
    close(fd);
}

// A disk that fills up: at once (/dev/full), or part-way through (a file-size limit, which
// binds root too, in a helper process so the limit stays there); and a descriptor that cannot
// be written at all. The program prints only its own words, and every writer keeps the errno
// of the write that failed.
TEST(BandWriterTest, WriteFailuresAreReported)
{
    TempDir dir;
    const cv::Mat image = NoiseImage(300, 200, CV_8UC3);
    for (const char* extension : kStreamed) {
        SCOPED_TRACE(extension);
        const struct {
            const char* path;
            int flags;
            int error;
        } files[] = {
            {"/dev/full", O_WRONLY, ENOSPC},
            {"/dev/null", O_RDONLY, EBADF},
        };
        for (const auto& file : files) {
            SCOPED_TRACE(file.path);
            const int fd = open(file.path, file.flags);
            ASSERT_GE(fd, 0);
            FailureCause cause;
            ::testing::internal::CaptureStderr();
            EXPECT_FALSE(WriteInBands(extension, fd, image, {16}, 0, {}, &cause));
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "")
                << "the libraries' own words reached the terminal";
            EXPECT_EQ(cause.error, file.error) << cause.library;
            close(fd);
        }

        const std::string fileName = dir / (std::string("salida") + extension);
        const testing::ProgramRun run =
            testing::RunProgram({VITRALIS_FILE_SIZE_LIMITED, "4000", "bands", fileName, "200", "300", "16"});
        ASSERT_TRUE(run.exited && run.status == 0) << "the helper failed";
        EXPECT_EQ(run.output, "written: no\n") << "the writer reported success";
    }
}

}  // namespace
}  // namespace vitralis
