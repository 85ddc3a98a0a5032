// Every reader the decode child uses, ours and the image library's behind its module, gives
// the child's caller the pixels the library's own loader gives.
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "imagefiles/decode/load_image.h"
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

}  // namespace
}  // namespace vitralis
