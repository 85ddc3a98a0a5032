/*
 * Builds small GIF files in memory with giflib's encoder from a GifPicture description, and paints
 * by hand the picture their first frame should give, so a reader can be checked against the same
 * description. EncodeGif opens an encoder whose output callback appends to a std::string, writes
 * the screen descriptor with the global map, then, for each frame, a graphics control block, the
 * frame descriptor with its local map, and the rows in the order the frame stores them.
 * FirstFrameOnScreen works from the description alone, without giflib. PatternFrame, GifColours
 * and PatternGif make fixed indices and colours that both sides share.
 */
#include "tests/gif_files.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <gif_lib.h>
#include <opencv2/core.hpp>

namespace vitralis::testing {

namespace {

// giflib's output callback: UserData is the std::string handed to EGifOpen, and returning `length`
// reports every byte as written.
int AppendBytes(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    return length;
}

// Lets a colour map be freed by giflib even when a later step throws.
struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapDeleter>;

// Turns OpenCV's BGR colours into giflib's RGB order; an empty list gives a null map, so the
// descriptor carries no map.
ColourMap MakeMap(const std::vector<cv::Vec3b>& colours)
{
    if (colours.empty()) {
        return nullptr;
    }
    std::vector<GifColorType> rgb;
    for (const cv::Vec3b& colour : colours) {
        rgb.push_back({colour[2], colour[1], colour[0]});
    }
    ColourMap map(GifMakeMapObject(static_cast<int>(rgb.size()), rgb.data()));
    // giflib gives no map for a size it refuses; the exception names the rule from the header.
    if (!map) {
        throw std::invalid_argument("a colour map's size must be a power of two up to 256");
    }
    return map;
}

// Turns giflib's error result into an exception that names the step that failed.
void Check(int result, const char* step)
{
    if (result == GIF_ERROR) {
        throw std::runtime_error(std::string("giflib could not write the ") + step);
    }
}

// Rows in the order an interlaced frame stores them: four passes over the rows.
std::vector<int> RowOrder(const GifFrame& frame)
{
    std::vector<int> rows;
    if (!frame.interlaced) {
        for (int y = 0; y < frame.height; ++y) {
            rows.push_back(y);
        }
        return rows;
    }
    // Worked for 11 rows: the first pass gives 0 and 8, the second 4, the third 2, 6 and 10, and
    // the fourth the odd rows 1 to 9, so each row appears once.
    for (int y = 0; y < frame.height; y += 8) {
        rows.push_back(y);
    }
    for (int y = 4; y < frame.height; y += 8) {
        rows.push_back(y);
    }
    for (int y = 2; y < frame.height; y += 4) {
        rows.push_back(y);
    }
    for (int y = 1; y < frame.height; y += 2) {
        rows.push_back(y);
    }
    return rows;
}

}  // namespace

std::string EncodeGif(const GifPicture& picture)
{
    std::string bytes;
    int error = 0;
    // The encoder writes through AppendBytes into `bytes`; `error` receives giflib's code if
    // opening fails.
    GifFileType* gif = EGifOpen(&bytes, AppendBytes, &error);
    if (gif == nullptr) {
        throw std::runtime_error("giflib could not start a GIF");
    }
    // Closes the encoder on any exception thrown below, so a failing step leaks nothing.
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> closer(gif, [](GifFileType* g) {
        int ignored = 0;
        EGifCloseFile(g, &ignored);
    });
    // Forces GIF89a, the version that graphics control extensions belong to.
    EGifSetGifVersion(gif, true);
    const ColourMap global = MakeMap(picture.globalColours);
    Check(EGifPutScreenDesc(gif, picture.screenWidth, picture.screenHeight, 8, picture.backgroundIndex,
                            global.get()),
          "screen");
    for (const GifFrame& frame : picture.frames) {
        // No disposal, no user input, and a delay of 10; a transparentIndex of -1 is the same as
        // NO_TRANSPARENT_COLOR.
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, NO_TRANSPARENT_COLOR};
        control.TransparentColor = frame.transparentIndex;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        Check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), "control block");
        const ColourMap local = MakeMap(frame.localColours);
        Check(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced,
                               local.get()),
              "frame");
        // `indices` stays top to bottom; only the order of the calls follows interlacing. Row y is
        // copied from y * width, so `indices` must hold width x height entries.
        for (const int y : RowOrder(frame)) {
            std::vector<GifPixelType> row(frame.indices.begin() + y * frame.width,
                                          frame.indices.begin() + (y + 1) * frame.width);
            Check(EGifPutLine(gif, row.data(), frame.width), "row");
        }
    }
    // The closer gives up the handle first, because EGifCloseFile frees `gif`; closing it a second
    // time in the deleter would free it twice.
    closer.release();
    if (EGifCloseFile(gif, &error) == GIF_ERROR) {
        throw std::runtime_error("giflib could not finish a GIF");
    }
    return bytes;
}

// Worked: a 3 x 2 screen with a 4 x 3 frame at (2, 1) grows to 6 x 4. The background comes from
// the global map, and an index past a map, or a missing map, gives black. Transparency is not
// applied, so a transparent index keeps its colour. `at(0)` throws when there is no frame.
cv::Mat FirstFrameOnScreen(const GifPicture& picture)
{
    const GifFrame& frame = picture.frames.at(0);
    const int width = std::max(picture.screenWidth, frame.left + frame.width);
    const int height = std::max(picture.screenHeight, frame.top + frame.height);
    const auto colour = [](const std::vector<cv::Vec3b>& colours, int index) {
        return index < static_cast<int>(colours.size()) ? colours[static_cast<std::size_t>(index)]
                                                        : cv::Vec3b(0, 0, 0);
    };
    cv::Mat image(height, width, CV_8UC3);
    image.setTo(colour(picture.globalColours, picture.backgroundIndex));
    const std::vector<cv::Vec3b>& colours =
        frame.localColours.empty() ? picture.globalColours : frame.localColours;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            image.at<cv::Vec3b>(frame.top + y, frame.left + x) =
                colour(colours, frame.indices[static_cast<std::size_t>(y * frame.width + x)]);
        }
    }
    return image;
}

GifFrame PatternFrame(int width, int height, int colours)
{
    GifFrame frame;
    frame.width = width;
    frame.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Worked: with 4 colours, x = 1 and y = 1 give (3 + 7 + 1) % 4 = 3.
            frame.indices.push_back(static_cast<unsigned char>((x * 3 + y * 7 + x * y) % colours));
        }
    }
    return frame;
}

std::vector<cv::Vec3b> GifColours(int colours, int seed)
{
    std::vector<cv::Vec3b> map;
    for (int k = 0; k < colours; ++k) {
        // Worked: with k = 1 and seed 0, v = 1 gives (53, 101, 255 - 29) = (53, 101, 226); a
        // different seed moves v by 37 for each step.
        const int v = k + seed * 37;
        map.emplace_back(static_cast<uchar>(v * 53 % 256), static_cast<uchar>(v * 101 % 256),
                         static_cast<uchar>(255 - v * 29 % 256));
    }
    return map;
}

// The frame fills the screen exactly and uses all 256 global colours.
GifPicture PatternGif(int width, int height)
{
    GifPicture picture;
    picture.screenWidth = width;
    picture.screenHeight = height;
    picture.globalColours = GifColours(256);
    picture.frames.push_back(PatternFrame(width, height, 256));
    return picture;
}

}  // namespace vitralis::testing
