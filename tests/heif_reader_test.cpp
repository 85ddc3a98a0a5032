// HEIC and AVIF read through libheif in the decode child: the exact pixels of lossless files at
// each depth, the file's own transforms, and what the header tells before the decode.
#include <cmath>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "imagefiles/decode/load_image.h"
#include "imagefiles/header/image_header.h"
#include "tests/heif_files.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::EncodeHeif;
using testing::HeifSettings;

// Odd sides: the codecs code whole blocks and the file crops them back.
cv::Mat Samples(int bits)
{
    // Pictures deeper than 8 bits are 16-bit per channel.
    cv::Mat image(21, 37, bits > 8 ? CV_16UC3 : CV_8UC3);
    // A fixed seed makes each call with the same depth return the same pixels; the header test
    // relies on this when it encodes Samples(8) twice.
    cv::theRNG().state = 24;
    // randu's upper bound is exclusive, so samples run from 0 to 2^bits − 1 and fit the depth.
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(1 << bits));
    return image;
}

// A deeper sample scaled by its own range, as a viewer shows it.
cv::Mat EightBits(const cv::Mat& samples, int bits)
{
    if (bits == 8) {
        return samples;
    }
    cv::Mat eight(samples.size(), CV_8UC3);
    // For 10 bits, top is 1023, so sample 512 becomes lround(130560 / 1023) = lround(127.62) =
    // 128.
    const double top = (1 << bits) - 1;
    for (int y = 0; y < samples.rows; ++y) {
        for (int x = 0; x < samples.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                eight.at<cv::Vec3b>(y, x)[c] =
                    static_cast<uchar>(std::lround(samples.at<cv::Vec3w>(y, x)[c] * 255.0 / top));
            }
        }
    }
    return eight;
}

// Each row rewrites the same name in `dir` before loading it.
LoadedImage LoadBytes(const testing::TempDir& dir, const std::string& name, const std::string& bytes)
{
    testing::WriteBytes(dir / name, bytes);
    return LoadSourceImage(dir / name);
}

TEST(HeifReaderTest, LosslessFilesDecodeToTheirPixelsAtEachDepth)
{
    const struct {
        const char* name;
        bool avif;
        int bits;
    } rows[] = {
        // No 10-bit AVIF: this libheif's aom encoder asserts on them.
        {"HEIC 8-bit", false, 8}, {"HEIC 10-bit", false, 10}, {"HEIC 12-bit", false, 12},
        {"AVIF 8-bit", true, 8},  {"AVIF 12-bit", true, 12},
    };
    const testing::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HeifSettings settings;
        settings.avif = row.avif;
        settings.bits = row.bits;
        const cv::Mat samples = Samples(row.bits);
        const LoadedImage loaded =
            LoadBytes(dir, row.avif ? "a.avif" : "a.heic", EncodeHeif(samples, settings));
        ASSERT_EQ(loaded.failure, LoadedImage::Failure::None);
        // Every depth must come back as 8-bit BGR, compared exactly: a NORM_INF of 0 means no
        // channel differs.
        ASSERT_EQ(loaded.image.type(), CV_8UC3);
        ASSERT_EQ(loaded.image.size(), samples.size());
        EXPECT_EQ(cv::norm(loaded.image, EightBits(samples, row.bits), cv::NORM_INF), 0.0);
    }
}

// The file's rotation and mirroring are applied once; the EXIF orientation beside them, which
// says something else, is not applied on top.
TEST(HeifReaderTest, TheFilesOwnTransformsGiveTheOrientationNotItsExif)
{
    const cv::Mat stored = Samples(8);
    cv::Mat flipped;
    cv::flip(stored, flipped, 1);
    cv::Mat clockwise;
    cv::rotate(stored, clockwise, cv::ROTATE_90_CLOCKWISE);
    cv::Mat halfTurn;
    cv::rotate(stored, halfTurn, cv::ROTATE_180);
    cv::Mat anticlockwise;
    cv::rotate(stored, anticlockwise, cv::ROTATE_90_COUNTERCLOCKWISE);
    // Each EXIF code differs from the file's own orientation, so applying it as well would change
    // the result. For example, orientation 1 with EXIF 6 must come back unrotated, which the 21 x
    // 37 size check alone would catch.
    const struct {
        int orientation;
        int exif;
        const cv::Mat& expected;
    } rows[] = {
        {1, 6, stored}, {2, 3, flipped}, {3, 6, halfTurn}, {6, 8, clockwise}, {8, 6, anticlockwise},
    };
    const testing::TempDir dir;
    for (const bool avif : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(avif ? "AVIF" : "HEIC") + ", orientation " +
                         std::to_string(row.orientation));
            HeifSettings settings;
            settings.avif = avif;
            settings.orientation = row.orientation;
            settings.exifOrientation = row.exif;
            // In both passes the file is named turned.heic, including the AVIF ones.
            const LoadedImage loaded = LoadBytes(dir, "turned.heic", EncodeHeif(stored, settings));
            ASSERT_EQ(loaded.failure, LoadedImage::Failure::None);
            ASSERT_EQ(loaded.image.size(), row.expected.size());
            EXPECT_EQ(cv::norm(loaded.image, row.expected, cv::NORM_INF), 0.0);
        }
    }
}

ImageHeader HeaderOf(const std::string& bytes)
{
    // Reads the header from memory, without writing a file.
    std::istringstream in(bytes);
    return ReadImageHeader(in);
}

// Where the first box of `type` starts, or npos.
std::size_t BoxAt(const std::string& bytes, const std::string& type)
{
    const std::size_t at = bytes.find(type);
    // A box's 4-byte size comes before its type, so a match at 200 means the box starts at 196.
    // The search takes the first match anywhere in the bytes.
    return at == std::string::npos ? at : at - 4;
}

TEST(HeifReaderTest, TheHeaderTellsThePrimaryImagesSizeAndWhetherTheFileIsWhole)
{
    using Completeness = ImageHeader::Completeness;
    const std::string heic = EncodeHeif(Samples(8), HeifSettings{});
    HeifSettings avifSettings;
    avifSettings.avif = true;
    // The lossy AVIF adds a 4:2:0 file to the rows.
    avifSettings.lossless = false;
    const std::string avif = EncodeHeif(Samples(8), avifSettings);
    const std::size_t mdat = BoxAt(heic, "mdat");
    const std::size_t meta = BoxAt(heic, "meta");
    ASSERT_NE(mdat, std::string::npos);
    ASSERT_NE(meta, std::string::npos);
    // The same boxes under a video's brands.
    std::string video = heic;
    // ISO BMFF layout: offset 8 is the major brand, 12 the minor version (zeroed), and from 16 up
    // to the meta box the compatible brands. Every brand becomes mp42.
    for (std::size_t at = 8; at + 4 <= meta; at += 4) {
        video.replace(at, 4, at == 12 ? std::string(4, '\0') : "mp42");
    }
    const struct {
        const char* name;
        std::string bytes;
        ImageHeader::Format format;
        std::int64_t width;
        std::int64_t height;
        Completeness completeness;
    } rows[] = {
        {"whole HEIC", heic, ImageHeader::Format::Heif, 37, 21, Completeness::Complete},
        {"whole lossy AVIF", avif, ImageHeader::Format::Heif, 37, 21, Completeness::Complete},
        {"cut in the coded data", heic.substr(0, heic.size() - 10), ImageHeader::Format::Heif, 0, 0,
         Completeness::Truncated},
        {"cut in the meta box", heic.substr(0, meta + 40), ImageHeader::Format::Heif, 0, 0,
         Completeness::Truncated},
        {"file type box only", heic.substr(0, meta), ImageHeader::Format::Heif, 0, 0, Completeness::Damaged},
        {"a video's file type", video, ImageHeader::Format::Unknown, 0, 0, Completeness::Unknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ImageHeader header = HeaderOf(row.bytes);
        EXPECT_EQ(header.format, row.format);
        EXPECT_EQ(header.width, row.width);
        EXPECT_EQ(header.height, row.height);
        EXPECT_EQ(header.completeness, row.completeness);
    }
}

}  // namespace
}  // namespace vitralis
