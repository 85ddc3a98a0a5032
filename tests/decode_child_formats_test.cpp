// Every reader the decode child uses, ours and the image library's behind its module, gives
// the child's caller the pixels the library's own loader gives.
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "imagefiles/decode/load_image.h"
#include "imagefiles/readers/tiff_reader.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

TEST(DecodeChildFormatsTest, OurReadersAndTheLibrarysGiveTheLibrarysPixels)
{
    const testing::TempDir dir;
    const cv::Mat picture = testing::NoiseImage(13, 7);
    // PNG is ours (JPEG and GIF have tests of their own), the others the library's.
    const char* const names[] = {"a.png", "a.bmp", "a.tif", "a.webp", "a.ppm", "a.sr"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        testing::WritePicture(dir / name, picture);
        const cv::Mat expected = cv::imread(dir / name, cv::IMREAD_COLOR);
        const LoadedImage loaded = LoadSourceImage(dir / name);
        ASSERT_EQ(loaded.failure, LoadedImage::Failure::None);
        ASSERT_EQ(loaded.image.size(), expected.size());
        EXPECT_EQ(cv::norm(loaded.image, expected, cv::NORM_INF), 0.0);
    }
}

// A TIFF our reader leaves (float samples) loads the library's decoders during the decode,
// under the decode's own limits, which must have room for them.
TEST(DecodeChildFormatsTest, WhatOurReaderLeavesTheLibraryDecodesInTheChild)
{
    const testing::TempDir dir;
    cv::Mat floats;
    testing::NoiseImage(640, 480).convertTo(floats, CV_32F, 1.0 / 255.0);
    const std::string name = dir / "float.tif";
    ASSERT_TRUE(cv::imwrite(name, floats));
    ASSERT_FALSE(ReadTiffFile(name).has_value());
    const cv::Mat expected = cv::imread(name, cv::IMREAD_COLOR);
    ASSERT_FALSE(expected.empty());
    const LoadedImage loaded = LoadSourceImage(name);
    ASSERT_EQ(loaded.failure, LoadedImage::Failure::None);
    ASSERT_EQ(loaded.image.size(), expected.size());
    EXPECT_EQ(cv::norm(loaded.image, expected, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace vitralis
