// The writers that compress on several threads: PNG's split deflate and its vector filter,
// and every such writer's hold on the bands it is still compressing.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "imagefiles/writers/make_band_writer.h"
#include "imagefiles/writers/png_sub_filter.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::NoiseImage;
using testing::TempDir;

// Every row the same noisy row: the deflate's matches reach a row back, across every part
// boundary, so a part primed with the wrong bytes decodes wrong.
cv::Mat Stripes(int width, int height, int type)
{
    cv::Mat image;
    cv::repeat(NoiseImage(width, 1, type), height, 1, image);
    return image;
}

// Writes `fileName` with the writer its name picks for `image`'s size and type, on `threads`
// threads, by `write`, which also finishes it.
template <typename Write>
bool WriteThrough(const std::string& fileName, const cv::Mat& image, int threads, Write write)
{
    const int fd = open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return false;
    }
    const auto writer =
        MakeBandWriter(OutputFormatOfFile(fileName), fd, image.cols, image.rows, image.type(), {threads, {}});
    const bool written = writer != nullptr && write(*writer);
    close(fd);
    return written;
}

// Writes `image` in bands of `heights` (the last repeated), each a buffer of its own, dropped
// and scribbled over as soon as the next call has returned, as a run reuses its bands: a
// writer must keep its own copy of what it compresses after that, or hold the buffer.
bool WriteScribbled(const std::string& fileName, const cv::Mat& image, const std::vector<int>& heights,
                    int threads)
{
    return WriteThrough(fileName, image, threads, [&](BandWriter& writer) {
        bool written = true;
        cv::Mat before;
        const auto scribble = [&before] {
            if (!before.empty()) {
                before.setTo(cv::Scalar::all(7));
                before.release();
            }
        };
        int top = 0;
        for (std::size_t i = 0; written && top < image.rows; ++i) {
            const int rows = std::min(heights[std::min(i, heights.size() - 1)], image.rows - top);
            cv::Mat band = image.rowRange(top, top + rows).clone();
            written = writer.WriteBand(band);
            scribble();
            before = band;
            top += rows;
        }
        written = written && writer.Finish();
        scribble();
        return written;
    });
}

// The concatenated IDAT payload of a PNG file.
std::string IdatOf(const std::string& file)
{
    std::string idat;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const auto byte = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(file[i]));
        };
        const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (file.compare(at + 4, 4, "IDAT") == 0) {
            idat += file.substr(at + 8, length);
        }
        at += 12 + length;
    }
    return idat;
}

// libpng's own reading, to OpenCV's channel order; empty on any error.
cv::Mat ReadWithLibpng(const std::string& fileName, int channels)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, fileName.c_str()) == 0) {
        return {};
    }
    png.format = channels == 1 ? PNG_FORMAT_GRAY : channels == 3 ? PNG_FORMAT_BGR : PNG_FORMAT_BGRA;
    cv::Mat image(static_cast<int>(png.height), static_cast<int>(png.width), CV_8UC(channels));
    if (png_image_finish_read(&png, nullptr, image.data, 0, nullptr) == 0) {
        png_image_free(&png);
        return {};
    }
    return image;
}

TEST(ThreadedWriterTest, VectorSubFilterIsTheScalarOne)
{
    cv::RNG random(17);
    for (const int channels : {1, 3, 4}) {
        // Around each vector step (16 bytes, 5 or 4 pixels) and its scalar tail.
        for (const int width : {1, 2, 5, 6, 7, 15, 16, 17, 18, 21, 22, 33, 100, 1001}) {
            for (const int misalign : {0, 1, 3}) {
                SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(width) + " px, +" +
                             std::to_string(misalign));
                const std::size_t bytes = static_cast<std::size_t>(width) * channels;
                std::vector<unsigned char> row(bytes + misalign);
                random.fill(row, cv::RNG::UNIFORM, 0, 256);
                // One byte past the row on each side, which neither may touch.
                std::vector<unsigned char> expected(bytes + 3, 0xA5), got(bytes + 3 + misalign, 0xA5);
                SubFilterRowScalar(row.data() + misalign, width, channels, expected.data() + 1);
                SubFilterRow(row.data() + misalign, width, channels, got.data() + 1 + misalign);
                EXPECT_EQ(std::vector<unsigned char>(got.begin() + misalign, got.end()), expected);
            }
        }
    }
    // The reference itself, on two pixels: the swap to RGB, then the difference to the left.
    const unsigned char bgr[] = {10, 20, 30, 5, 25, 40};
    unsigned char out[7];
    SubFilterRowScalar(bgr, 2, 3, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 7),
              (std::vector<unsigned char>{1, 30, 20, 10, 10, 5, 251}));
}

struct PngCase {
    const char* name;
    cv::Mat image;
    std::vector<int> heights;
};

// Bands of over a MiB, so that each is split in as many parts as there are threads; bands
// smaller than the deflate's window, so that a part is primed from several bands before it.
std::vector<PngCase> PngCases()
{
    return {
        {"stripes", Stripes(1200, 600, CV_8UC3), {300}},
        {"noise",
         NoiseImage(1200, 600, CV_8UC3),
         {1, 2, 3, 290, 4, 300}},  // noise outgrows its guess of output
        {"grey stripes", Stripes(3000, 400, CV_8UC1), {7, 393}},
        {"alpha stripes", Stripes(900, 300, CV_8UC4), {150}},
        // Rows longer than the deflate's window, so that the window before a part begins
        // inside a row.
        {"wide noise", NoiseImage(25001, 64, CV_8UC3), {5, 59}},
        {"wide grey stripes", Stripes(70001, 40, CV_8UC1), {40}},
    };
}

TEST(ThreadedWriterTest, PngOnAnyThreadCountIsTheImage)
{
    const std::vector<PngCase> cases = PngCases();
    TempDir dir;
    for (const auto& c : cases) {
        for (const int threads : {1, 2, 3, 4, 7}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            const std::string fileName = dir / "salida.png";
            ASSERT_TRUE(WriteScribbled(fileName, c.image, c.heights, threads));
            // zlib checks the stream's end and its Adler-32, which libpng may let pass.
            const std::string idat = IdatOf(testing::ReadBytes(fileName));
            const std::size_t rowBytes = 1 + c.image.cols * c.image.elemSize();
            std::vector<unsigned char> inflated(rowBytes * c.image.rows + 1);
            uLongf size = inflated.size();
            ASSERT_EQ(
                uncompress(inflated.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
                Z_OK);
            EXPECT_EQ(size, rowBytes * c.image.rows);

            const cv::Mat byLibpng = ReadWithLibpng(fileName, c.image.channels());
            ASSERT_EQ(byLibpng.size(), c.image.size());
            EXPECT_EQ(cv::norm(byLibpng, c.image, cv::NORM_INF), 0);
            const cv::Mat byOpenCv = cv::imread(fileName, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(byOpenCv.size(), c.image.size());
            EXPECT_EQ(cv::norm(byOpenCv, c.image, cv::NORM_INF), 0);
        }
    }
}

// A band made piece by piece as the writer reads it, which it may read until the call
// kSourcesHeld after its own returns (the last band until its own call returns), and no longer:
// each band here turns to other pixels then.
class RevokedBand : public BandSource {
public:
    explicit RevokedBand(const cv::Mat& rows) : rows_(rows.clone()) {}
    int rows() const override { return rows_.rows; }
    int cols() const override { return rows_.cols; }
    int type() const override { return rows_.type(); }
    const unsigned char* Pixels(int y, int first, int count, unsigned char* scratch) const override
    {
        const std::size_t pixel = rows_.elemSize();
        std::memcpy(scratch, rows_.ptr(y) + static_cast<std::size_t>(first) * pixel,
                    static_cast<std::size_t>(count) * pixel);
        return scratch;
    }
    void Revoke() { rows_.setTo(cv::Scalar::all(7)); }

private:
    cv::Mat rows_;
};

bool WriteSources(const std::string& fileName, const cv::Mat& image, const std::vector<int>& heights,
                  int threads)
{
    return WriteThrough(fileName, image, threads, [&](BandWriter& writer) {
        bool written = writer.TakesBandSources();
        std::vector<std::unique_ptr<RevokedBand>> bands;
        int top = 0;
        for (std::size_t i = 0; written && top < image.rows; ++i) {
            const int rows = std::min(heights[std::min(i, heights.size() - 1)], image.rows - top);
            bands.push_back(std::make_unique<RevokedBand>(image.rowRange(top, top + rows)));
            written = writer.WriteBandSource(*bands.back());
            top += rows;
            if (bands.size() > BandWriter::kSourcesHeld) {
                bands[bands.size() - 1 - BandWriter::kSourcesHeld]->Revoke();
            }
        }
        // The last call writes every band before it returns.
        for (const auto& band : bands) {
            band->Revoke();
        }
        return written && writer.Finish();
    });
}

TEST(ThreadedWriterTest, PngFromBandSourcesIsTheFileFromBands)
{
    TempDir dir;
    for (const PngCase& c : PngCases()) {
        for (const int threads : {1, 2, 3, 7}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            ASSERT_TRUE(WriteScribbled(dir / "bands.png", c.image, c.heights, threads));
            ASSERT_TRUE(WriteSources(dir / "sources.png", c.image, c.heights, threads));
            EXPECT_TRUE(testing::ReadBytes(dir / "sources.png") == testing::ReadBytes(dir / "bands.png"));
        }
    }
}

// Bands that straddle strips, so that rows wait in the writer for the next band, and more of
// them than a writer holds at once.
TEST(ThreadedWriterTest, TiffAndJpegKeepTheBandsTheyCompress)
{
    TempDir dir;
    const cv::Mat image = NoiseImage(3001, 160, CV_8UC3);
    for (const char* extension : {".tif", ".jpg"}) {
        // A JPEG decodes to what the one-stream encoding of the same pixels decodes to.
        cv::Mat expected = image;
        if (std::string(extension) == ".jpg") {
            std::vector<uchar> plain;
            ASSERT_TRUE(cv::imencode(extension, image, plain));
            expected = cv::imdecode(plain, cv::IMREAD_UNCHANGED);
        }
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::string(extension) + ", " + std::to_string(threads) + " threads");
            const std::string fileName = dir / (std::string("salida") + extension);
            ASSERT_TRUE(WriteScribbled(fileName, image, {7, 25}, threads));
            const cv::Mat decoded = cv::imread(fileName, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(decoded.size(), image.size());
            EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0);
        }
    }
}

}  // namespace
}  // namespace vitralis
