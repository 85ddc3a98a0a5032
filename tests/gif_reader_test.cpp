// The GIF reader against pictures painted by hand from the same description the encoder wrote.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "imagefiles/decode/load_image.h"
#include "imagefiles/header/image_header.h"
#include "imagefiles/readers/gif_reader.h"
#include "tests/gif_files.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::GifFrame;
using testing::GifPicture;
using testing::TempDir;

// The largest value, so the pixel cap never refuses a picture.
constexpr std::uint64_t kNoCap = UINT64_MAX;

cv::Mat FromMemory(const std::string& bytes, std::uint64_t maxPixels = kNoCap)
{
    return ReadGif(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), maxPixels);
}

// The same file with its global colour map cut from `from` entries to `to` (0: no map at all).
std::string WithGlobalMapCut(std::string gif, int from, int to)
{
    // The packed byte's low three bits hold the map size as a power of two: 2 << bits entries. The
    // loop finds the smallest bits with 2 << bits >= to; for to = 2 it gives 0, and for to = 4 it
    // gives 1.
    int bits = 0;
    while ((2 << bits) < to) {
        ++bits;
    }
    // Byte 10 is the screen descriptor's packed field, after the 6-byte signature and the 4 bytes
    // of size; 0x80 marks a global map as present. The whole byte is rewritten, so the other
    // fields go to 0.
    gif[10] = static_cast<char>(to == 0 ? 0 : 0x80 | bits);
    // The map starts at byte 13, three bytes an entry. Cutting 4 entries to 2 erases 6 bytes from
    // offset 19.
    gif.erase(13 + 3 * static_cast<std::size_t>(to), 3 * static_cast<std::size_t>(from - to));
    return gif;
}

// With `globalColours` of 0 the list is empty, and EncodeGif then writes no global map.
GifPicture Picture(int screenWidth, int screenHeight, int globalColours, std::vector<GifFrame> frames)
{
    GifPicture picture;
    picture.screenWidth = screenWidth;
    picture.screenHeight = screenHeight;
    picture.globalColours = testing::GifColours(globalColours);
    picture.frames = std::move(frames);
    return picture;
}

// Each of these helpers takes a frame by value and returns the changed copy, so calls nest inside
// a case's table entry.
GifFrame At(GifFrame frame, int left, int top)
{
    frame.left = left;
    frame.top = top;
    return frame;
}

GifFrame Transparent(GifFrame frame, int index)
{
    frame.transparentIndex = index;
    return frame;
}

GifFrame Interlaced(GifFrame frame)
{
    frame.interlaced = true;
    return frame;
}

GifFrame WithLocalColours(GifFrame frame, int colours, int seed)
{
    frame.localColours = testing::GifColours(colours, seed);
    return frame;
}

struct GoodGif {
    const char* name;
    GifPicture picture;
};

std::vector<GoodGif> GoodGifs()
{
    using testing::PatternFrame;
    GifPicture smallFrame = Picture(7, 6, 4, {At(PatternFrame(3, 2, 4), 2, 3)});
    // Index 2 of the global map fills the screen around the 3 x 2 frame placed at (2, 3).
    smallFrame.backgroundIndex = 2;
    GifPicture noGlobalMap = Picture(5, 5, 0, {At(WithLocalColours(PatternFrame(2, 2, 4), 4, 3), 1, 1)});
    noGlobalMap.backgroundIndex = 1;
    GifPicture backgroundPastMap = Picture(4, 4, 4, {At(PatternFrame(2, 2, 4), 1, 1)});
    // Index 9 lies past the four-entry map, so the expected background is black.
    backgroundPastMap.backgroundIndex = 9;
    GifFrame second = PatternFrame(5, 4, 4);
    // Reversing the indices makes every pixel of the second frame differ from the first, so any
    // painting of it would show.
    for (unsigned char& index : second.indices) {
        index = static_cast<unsigned char>(3 - index);
    }
    return {
        {"static", Picture(5, 4, 4, {PatternFrame(5, 4, 4)})},
        {"256 colours", testing::PatternGif(23, 17)},
        {"animated: the first frame wins", Picture(5, 4, 4, {PatternFrame(5, 4, 4), second})},
        {"transparent index keeps its colour", Picture(5, 4, 4, {Transparent(PatternFrame(5, 4, 4), 1)})},
        {"local colour map", Picture(5, 4, 4, {WithLocalColours(PatternFrame(5, 4, 8), 8, 1)})},
        {"interlaced, 11 rows", Picture(3, 11, 16, {Interlaced(PatternFrame(3, 11, 16))})},
        {"interlaced, 2 rows", Picture(4, 2, 4, {Interlaced(PatternFrame(4, 2, 4))})},
        {"frame smaller than the screen", smallFrame},
        {"frame reaching past the screen", Picture(3, 2, 4, {At(PatternFrame(4, 3, 4), 2, 1)})},
        {"screen of 0 x 0", Picture(0, 0, 4, {PatternFrame(3, 2, 4)})},
        {"no global colour map", noGlobalMap},
        {"background index past the colour map", backgroundPastMap},
    };
}

TEST(GifReaderTest, FirstFrameOnTheScreenFromMemoryFileAndLoader)
{
    TempDir dir;
    // Each picture is checked three ways: decoded from memory, its header read from a file, and
    // loaded whole. The header's size must be the grown screen, not the one the file declares.
    for (const GoodGif& c : GoodGifs()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = testing::EncodeGif(c.picture);
        const cv::Mat expected = testing::FirstFrameOnScreen(c.picture);

        const cv::Mat fromMemory = FromMemory(bytes);
        ASSERT_EQ(fromMemory.type(), CV_8UC3);
        ASSERT_EQ(fromMemory.size(), expected.size());
        EXPECT_EQ(cv::norm(fromMemory, expected, cv::NORM_INF), 0);

        testing::WriteBytes(dir / "imagen.gif", bytes);
        const ImageHeader header = ReadImageHeader(dir / "imagen.gif");
        EXPECT_EQ(header.format, ImageHeader::Format::Gif);
        EXPECT_EQ(header.width, expected.cols);
        EXPECT_EQ(header.height, expected.rows);
        EXPECT_EQ(header.completeness, ImageHeader::Completeness::Complete);

        const LoadedImage loaded = LoadSourceImage(dir / "imagen.gif");
        ASSERT_EQ(loaded.failure, LoadedImage::Failure::None);
        ASSERT_EQ(loaded.image.size(), expected.size());
        EXPECT_EQ(cv::norm(loaded.image, expected, cv::NORM_INF), 0);
    }
}

TEST(GifReaderTest, ReadsFromTheDescriptorsPosition)
{
    TempDir dir;
    const GifPicture picture = testing::PatternGif(9, 7);
    testing::WriteBytes(dir / "con-prefijo", "prefijo" + testing::EncodeGif(picture));
    const int fd = open((dir / "con-prefijo").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Skips the 7-byte "prefijo" prefix: the reader must start at the descriptor's current offset,
    // not at the start of the file.
    ASSERT_EQ(lseek(fd, 7, SEEK_SET), 7);
    const cv::Mat image = ReadGif(fd, kNoCap);
    close(fd);
    ASSERT_EQ(image.size(), cv::Size(9, 7));
    EXPECT_EQ(cv::norm(image, testing::FirstFrameOnScreen(picture), cv::NORM_INF), 0);
}

TEST(GifReaderTest, IndexPastTheColourMapIsBlack)
{
    // Written with four colours, then the map is cut to two: indices 2 and 3 point past it.
    GifFrame frame;
    frame.width = 4;
    frame.height = 1;
    frame.indices = {0, 1, 2, 3};
    const GifPicture picture = Picture(4, 1, 4, {frame});
    const cv::Mat image = FromMemory(WithGlobalMapCut(testing::EncodeGif(picture), 4, 2));
    ASSERT_EQ(image.size(), cv::Size(4, 1));
    const std::vector<cv::Vec3b> colours = testing::GifColours(4);
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), colours[0]);
    EXPECT_EQ(image.at<cv::Vec3b>(0, 1), colours[1]);
    EXPECT_EQ(image.at<cv::Vec3b>(0, 2), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 3), cv::Vec3b(0, 0, 0));
}

TEST(GifReaderTest, ScreenOverThePixelCapIsRefused)
{
    const std::string bytes =
        testing::EncodeGif(Picture(3, 2, 4, {At(testing::PatternFrame(4, 3, 4), 2, 1)}));
    // The cap holds: 24 pixels pass at a cap of 24 and fail at 23.
    EXPECT_TRUE(FromMemory(bytes, 23).empty());  // the grown screen: 6 x 4
    EXPECT_EQ(FromMemory(bytes, 24).size(), cv::Size(6, 4));
}

// A screen is drawn only as large as the frame's data could fill, past a size any file may
// have: a tiny file cannot make the reader allocate and paint gigabytes of background.
TEST(GifReaderTest, ScreenFarBeyondTheFramesDataIsRefused)
{
    using testing::PatternFrame;
    const struct {
        const char* name;
        GifPicture picture;
        bool drawn;
    } cases[] = {
        {"one pixel on a 65535 x 16384 screen", Picture(65535, 16384, 4, {PatternFrame(1, 1, 4)}), false},
        {"one pixel placed at 65534, 16383", Picture(1, 1, 4, {At(PatternFrame(1, 1, 4), 65534, 16383)}),
         false},
        {"one pixel on a 4097 x 4096 screen", Picture(4097, 4096, 4, {PatternFrame(1, 1, 4)}), false},
        {"one pixel on a 4096 x 4096 screen", Picture(4096, 4096, 4, {PatternFrame(1, 1, 4)}), true},
        {"a frame that fills a screen of 4200 x 4000", testing::PatternGif(4200, 4000), true},
    };
    // The line lies between 4096 x 4096 = 16,777,216 pixels, drawn from one pixel, and 4097 x
    // 4096, refused. A frame that fills 4200 x 4000 is still drawn, because its data could fill
    // the screen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat image = FromMemory(testing::EncodeGif(c.picture));
        if (!c.drawn) {
            EXPECT_TRUE(image.empty());
            continue;
        }
        const cv::Mat expected = testing::FirstFrameOnScreen(c.picture);
        ASSERT_EQ(image.size(), expected.size());
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0);
    }
}

TEST(GifReaderTest, BrokenFilesGiveNoPicture)
{
    const GifPicture picture = Picture(5, 4, 4, {testing::PatternFrame(5, 4, 4)});
    const std::string whole = testing::EncodeGif(picture);
    // Screen descriptor, four colours, the frame's control block, then the frame's descriptor.
    const std::size_t descriptor = 13 + 3 * 4 + 8;
    ASSERT_EQ(whole[descriptor], ',');
    std::string tooFewRows = whole;
    // After the ',' come left, top and width, two bytes each, so offset 7 is the low byte of the
    // height.
    tooFewRows[descriptor + 7] = 9;  // 9 rows announced, 4 coded

    using Completeness = ImageHeader::Completeness;
    const struct {
        const char* name;
        std::string bytes;
        ImageHeader::Format format;
        Completeness completeness;
    } cases[] = {
        {"cut inside the frame's data", whole.substr(0, whole.size() - 4), ImageHeader::Format::Gif,
         Completeness::Truncated},
        {"cut inside the colour map", whole.substr(0, 19), ImageHeader::Format::Gif, Completeness::Truncated},
        {"cut in the frame's descriptor", whole.substr(0, descriptor + 5), ImageHeader::Format::Gif,
         Completeness::Truncated},
        {"frame's data ends before its last row", tooFewRows, ImageHeader::Format::Gif,
         Completeness::Complete},
        {"garbage after the header", whole.substr(0, 25) + "esto no es un bloque GIF",
         ImageHeader::Format::Gif, Completeness::Unknown},
        {"trailer before any frame", whole.substr(0, 25) + ";", ImageHeader::Format::Gif,
         Completeness::Unknown},
        {"no colour map at all", WithGlobalMapCut(whole, 4, 0), ImageHeader::Format::Gif,
         Completeness::Complete},
        {"signature only", "GIF89a", ImageHeader::Format::Unknown, Completeness::Unknown},
        {"empty", "", ImageHeader::Format::Unknown, Completeness::Unknown},
    };
    TempDir dir;
    // Every case must fail from memory and in the loader. The header is judged alone: "cut inside
    // the colour map" stops after two of four colours (13 + 6 bytes); 25 bytes end exactly after
    // the map; the signature alone is too short for any format; and a bad height or a missing map
    // still leave a header that reads as complete.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(FromMemory(c.bytes).empty());
        testing::WriteBytes(dir / "rota.gif", c.bytes);
        const ImageHeader header = ReadImageHeader(dir / "rota.gif");
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.completeness, c.completeness);
        EXPECT_EQ(LoadSourceImage(dir / "rota.gif").failure, LoadedImage::Failure::Unreadable);
    }
}

}  // namespace
}  // namespace vitralis
