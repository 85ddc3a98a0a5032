// The decode child's limits follow what each format's decoder needs, not only the picture's size.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "imagefiles/decode/load_image.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

// A float decoder holds its samples, a flipped copy of them and the 8-bit picture: about nine
// times the 8-bit picture, more than an allowance fitted to 8-bit formats gives a photograph.
TEST(DecodeAllowanceTest, FloatPicturesOfAPhotographsSizeDecode)
{
    testing::TempDir dir;
    cv::Mat picture(2200, 3500, CV_32FC3);
    cv::randu(picture, 0.0f, 1.0f);
    ASSERT_TRUE(cv::imwrite(dir / "foto.pfm", picture));
    const LoadedImage loaded = LoadSourceImage(dir / "foto.pfm");
    EXPECT_EQ(loaded.failure, LoadedImage::Failure::None);
    EXPECT_EQ(loaded.image.size(), picture.size());
    EXPECT_EQ(loaded.image.type(), CV_8UC3);
}

}  // namespace
}  // namespace vitralis
