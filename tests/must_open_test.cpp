// Whole pictures that the image library and common viewers open although they bend their
// format's rules, through the real load path, against the library's own reading: they are
// read, and give exactly its pixels.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "imagefiles/decode/load_image.h"
#include "tests/jpeg_files.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::TempDir;

void ExpectLoadsAsTheLibraryReadsIt(const std::string& file)
{
    const cv::Mat reference = cv::imread(file, cv::IMREAD_COLOR);
    ASSERT_FALSE(reference.empty()) << "the library itself does not read it";
    const LoadedImage loaded = LoadSourceImage(file);
    ASSERT_EQ(loaded.failure, LoadedImage::Failure::None);
    ASSERT_EQ(loaded.image.size(), reference.size());
    ASSERT_EQ(loaded.image.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(loaded.image, reference, cv::NORM_INF), 0);
}

// Pictures nobody here made: every file in the folder is a row.
TEST(MustOpenTest, CollectedFiles)
{
    const std::vector<std::string> files = testing::FilesIn(VITRALIS_MUST_OPEN_DIR);
    ASSERT_FALSE(files.empty());
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        ExpectLoadsAsTheLibraryReadsIt(std::string(VITRALIS_MUST_OPEN_DIR) + "/" + name);
    }
}

// `jpeg` with `bytes` put right after its first segment of `marker`.
std::string AfterSegment(const std::string& jpeg, unsigned char marker, const std::string& bytes)
{
    const std::size_t at = jpeg.find(std::string{'\xFF', static_cast<char>(marker)});
    EXPECT_NE(at, std::string::npos);
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(jpeg[at + 2])) << 8 |
                               static_cast<unsigned char>(jpeg[at + 3]);
    const std::size_t end = at + 2 + length;
    return jpeg.substr(0, end) + bytes + jpeg.substr(end);
}

std::string Encoded(const std::string& extension, const cv::Mat& picture,
                    const std::vector<int>& options = {})
{
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(extension, picture, bytes, options));
    return std::string(bytes.begin(), bytes.end());
}

// What libjpeg only warns of, and what a writer gets wrong that no decoder reads.
TEST(MustOpenTest, WhatTheDecodersForgive)
{
    const cv::Mat picture = testing::TestPicture(40, 24);
    const cv::Mat noise = testing::NoiseImage(64, 48);
    const std::string jpeg = Encoded(".jpg", picture);
    const std::string withExif = testing::WithExifOrientation(jpeg, 1);
    std::string app0Short = jpeg;
    app0Short[5] = static_cast<char>(app0Short[5] - 1);  // JFIF's 16, its last byte left over
    const auto withoutEnd = [](const std::string& bytes, std::size_t dropped) {
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
        return bytes.substr(0, bytes.size() - dropped);
    };
    const std::string baseline = Encoded(".jpg", noise);
    const std::string progressive = Encoded(".jpg", noise, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    using testing::JpegScans;
    std::string bmp = Encoded(".bmp", picture);
    bmp.replace(2, 4, std::string("\x36\0\0\0", 4));  // 54: the size of the headers alone

    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a stray byte after APP0", AfterSegment(jpeg, 0xE0, std::string(1, '\0'))},
        {"16 stray bytes after APP0", AfterSegment(jpeg, 0xE0, std::string(16, '\x55'))},
        {"a stray byte after APP1", AfterSegment(withExif, 0xE1, std::string(1, '\0'))},
        {"16 stray bytes after APP1", AfterSegment(withExif, 0xE1, std::string(16, '\0'))},
        {"a stray byte after DQT", AfterSegment(jpeg, 0xDB, std::string(1, '\x7F'))},
        {"16 stray bytes after DQT", AfterSegment(jpeg, 0xDB, std::string(16, '\0'))},
        {"0xFF 0 after DQT", AfterSegment(jpeg, 0xDB, std::string("\xFF\0", 2))},
        {"an APP0 length one short", app0Short},
        {"baseline without its end marker", withoutEnd(baseline, 2)},
        {"baseline without its end marker's last byte", withoutEnd(baseline, 1)},
        {"progressive without its end marker", withoutEnd(progressive, 2)},
        {"a scan for each component, without its end marker",
         withoutEnd(testing::LibjpegFile(noise, JpegScans::OneAComponent, false), 2)},
        // 10 KB: a scan for the DC and one for each AC coefficient, each a few runs of end-of-band.
        {"64 scans over a flat 2000 x 2000",
         testing::LibjpegFile(cv::Mat(2000, 2000, CV_8UC1, cv::Scalar(90)), JpegScans::EveryCoefficientAlone,
                              false)},
        {"BMP whose file size counts its headers only", bmp},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / (c.bytes.substr(0, 2) == "BM" ? "imagen.bmp" : "imagen.jpg");
        testing::WriteBytes(file, c.bytes);
        ExpectLoadsAsTheLibraryReadsIt(file);
    }
}

}  // namespace
}  // namespace vitralis
