// The streaming writers: what they write decodes to the image fed to them band by band,
// and every failure on the way is reported.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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
// repeated until the image ends) and finishes the file. False if any step failed.
bool WriteInBands(const std::string& extension, int fd, const cv::Mat& image, const std::vector<int>& heights,
                  int threads = 0)
{
    const std::unique_ptr<BandWriter> writer =
        MakeBandWriter(extension, fd, image.cols, image.rows, image.type(), threads);
    if (writer == nullptr) {
        ADD_FAILURE() << "no writer for " << extension;
        return false;
    }
    int top = 0;
    for (std::size_t i = 0; top < image.rows; ++i) {
        const int rows = std::min(heights[std::min(i, heights.size() - 1)], image.rows - top);
        if (!writer->WriteBand(image.rowRange(top, top + rows))) {
            return false;
        }
        top += rows;
    }
    return writer->Finish();
}

bool WriteFile(const std::string& fileName, const cv::Mat& image, const std::vector<int>& heights,
               int threads = 0)
{
    const int fd = open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create " << fileName;
        return false;
    }
    const bool written = WriteInBands(fileName.substr(fileName.rfind('.')), fd, image, heights, threads);
    close(fd);
    return written;
}

// Gentle gradients, which JPEG at quality 95 keeps close.
cv::Mat Smooth(int width, int height, int type)
{
    cv::Mat image;
    cv::resize(NoiseImage(4, 4, type), image, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    return image;
}

const char* const kLossless[] = {".bmp", ".png", ".tif"};
const char* const kStreamed[] = {".bmp", ".png", ".tif", ".jpg"};

TEST(BandWriterTest, WritersExistForTheStreamedExtensionsOnly)
{
    const struct {
        const char* extension;
        bool streamed;
    } cases[] = {
        {".bmp", true},   {".BMP", true},  {".dib", true}, {".Dib", true},   {".gif", false},
        {".webp", false}, {".ppm", false}, {"", false},    {".bmp.", false}, {"bmp", false},
    };
    TempDir dir;
    const int fd = open((dir / "salida").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(MakeBandWriter(c.extension, fd, 10, 10, CV_8UC3) != nullptr, c.streamed);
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

// The same tags, strips and compression as cv::imwrite, so TIFFs look as they always did,
// however many threads compress the strips.
TEST(BandWriterTest, TiffIsTheBytesOpenCvWrites)
{
    TempDir dir;
    for (const int type : {CV_8UC3, CV_8UC1}) {
        const cv::Mat image = testing::TestPicture(3001, 29, type);  // rows over 8 KiB: a strip per row
        const cv::Mat small = testing::TestPicture(45, 31, type);    // one strip over every band
        const cv::Mat across = testing::TestPicture(500, 40, type);  // strips that straddle bands
        // The codes' table fills and is cleared over and over; a flat picture's long strings
        // reach 12-bit codes. In rows longer than the 10 000 bytes between ratio checks, a
        // flat stretch and then two-valued noise make the ratio fall before the table fills,
        // which clears it too.
        const cv::Mat noise = testing::NoiseImage(700, 90, type);
        const cv::Mat flat(300, 2000, type, cv::Scalar(40, 90, 200));
        const int wide = 24000 / CV_MAT_CN(type);
        cv::Mat flatThenNoise(3, wide, type, cv::Scalar(40, 90, 200));
        cv::Mat twoValued = testing::NoiseImage(wide / 2, 3, type) & cv::Scalar::all(1);
        twoValued.copyTo(flatThenNoise.colRange(wide / 2, wide));
        for (const cv::Mat& picture : {image, small, across, noise, flat, flatThenNoise}) {
            std::vector<uchar> expected;
            ASSERT_TRUE(cv::imencode(".tif", picture, expected));
            for (const int threads : {1, 2, 5}) {
                SCOPED_TRACE(std::to_string(picture.cols) + " channels " + std::to_string(CV_MAT_CN(type)) +
                             " threads " + std::to_string(threads));
                const std::string fileName = dir / "salida.tif";
                ASSERT_TRUE(WriteFile(fileName, picture, {6}, threads));
                EXPECT_EQ(testing::ReadBytes(fileName), std::string(expected.begin(), expected.end()));
            }
        }
    }
}

// Users who saved JPEGs before get the same files, and they decode close to the image.
TEST(BandWriterTest, JpegIsTheBytesOpenCvWrites)
{
    TempDir dir;
    const struct {
        int width, height, type;
        std::vector<int> heights;
    } cases[] = {
        {101, 91, CV_8UC3, {13}},
        {37, 100, CV_8UC3, {1, 40, 50}},
        {50, 30, CV_8UC1, {7}},
        {23, 19, CV_8UC4, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " channels " +
                     std::to_string(CV_MAT_CN(c.type)));
        const cv::Mat image = Smooth(c.width, c.height, c.type);
        const std::string fileName = dir / "salida.jpg";
        ASSERT_TRUE(WriteFile(fileName, image, c.heights));
        std::vector<uchar> expected;
        ASSERT_TRUE(cv::imencode(".jpg", image, expected));
        EXPECT_EQ(testing::ReadBytes(fileName), std::string(expected.begin(), expected.end()));
        const cv::Mat decoded = cv::imread(fileName, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(decoded.size(), image.size());
        if (c.type != CV_8UC4) {
            EXPECT_LT(cv::norm(decoded, image, cv::NORM_L1) /
                          static_cast<double>(image.total() * image.channels()),
                      3.0);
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
    const int fd = open((dir / "salida.jpg").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const cv::Mat row = NoiseImage(65501, 1, CV_8UC3);
    const auto writer = MakeBandWriter(".jpg", fd, row.cols, 2, CV_8UC3);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(writer->WriteBand(row));
    EXPECT_FALSE(writer->WriteBand(row));
    EXPECT_FALSE(writer->Finish());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    close(fd);
}

TEST(BandWriterTest, BigTiffOnlyWhereTheFileCouldPassFourGiB)
{
    const struct {
        int width, height, channels;
        bool big;
    } cases[] = {
        {100000, 75000, 3, true},  // N = 1000 on a 4:3 picture
        {30000, 22500, 3, false},  // N = 300: 1.9 GiB of pixels, 2.8 GiB at LZW's worst
        {40000, 30000, 3, true},   // 3.4 GiB of pixels: LZW could pass 4 GiB
        {38000, 25000, 3, false},  // 2.65 GiB of pixels, just under at the worst
        {38000, 25200, 3, true},   // 2.68 GiB, just over
        {100000, 28000, 1, false}, {1, 1, 3, false},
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
            const std::optional<std::uint64_t> known = KnownFileSize(".BMP", width, 11, type);
            ASSERT_TRUE(known.has_value());
            EXPECT_EQ(*known, testing::ReadBytes(fileName).size());
        }
    }
    for (const char* extension : {".gif", ".webp", ".png", ".jpg", ".tif"}) {
        SCOPED_TRACE(extension);
        EXPECT_FALSE(KnownFileSize(extension, 100, 100, CV_8UC3).has_value());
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
        const auto tooMany = MakeBandWriter(extension, fd, 20, 10, CV_8UC3);
        EXPECT_TRUE(tooMany->WriteBand(image.rowRange(0, 6)));
        EXPECT_FALSE(tooMany->WriteBand(image.rowRange(0, 6))) << "past the declared height";
        EXPECT_FALSE(tooMany->Finish());

        const auto wrongWidth = MakeBandWriter(extension, fd, 20, 10, CV_8UC3);
        EXPECT_FALSE(wrongWidth->WriteBand(image.colRange(0, 19)));

        const auto missingRows = MakeBandWriter(extension, fd, 20, 10, CV_8UC3);
        EXPECT_TRUE(missingRows->WriteBand(image.rowRange(0, 6)));
        EXPECT_FALSE(missingRows->Finish()) << "rows missing";
        close(fd);
    }
    // A BMP over 4 GiB, whose size field would wrap, is refused before anything is written.
    const int fd = open((dir / "salida.bmp").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const auto tooLarge = MakeBandWriter(".bmp", fd, 40000, 40000, CV_8UC3);
    EXPECT_FALSE(tooLarge->WriteBand(cv::Mat(1, 40000, CV_8UC3, cv::Scalar(1, 2, 3))));
    EXPECT_FALSE(tooLarge->Finish());
    struct stat written {};
    ASSERT_EQ(fstat(fd, &written), 0);
    EXPECT_EQ(written.st_size, 0);
    close(fd);
}

// A disk that fills up: at once (/dev/full), or part-way through (a file-size limit, which
// binds root too, in a helper process so the limit stays there). The program prints only its own words.
TEST(BandWriterTest, WriteFailuresAreReported)
{
    TempDir dir;
    const cv::Mat image = NoiseImage(300, 200, CV_8UC3);
    for (const char* extension : kStreamed) {
        SCOPED_TRACE(extension);
        const int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(WriteInBands(extension, full, image, {16}));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "")
            << "the libraries' own words reached the terminal";
        close(full);

        const std::string fileName = dir / (std::string("salida") + extension);
        const testing::ProgramRun run =
            testing::RunProgram({VITRALIS_FILE_SIZE_LIMITED, "20000", "bands", fileName, "200", "300", "16"});
        ASSERT_TRUE(run.exited && run.status == 0) << "the helper failed";
        EXPECT_EQ(run.output, "written: no\n") << "the writer reported success";
    }
}

}  // namespace
}  // namespace vitralis
