#include "imagefiles/readers/gif_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gif_lib.h>
#include <opencv2/core.hpp>

namespace vitralis {

namespace {

// An LZW code of w bits stands for at most 2^w pixels and codes are at most 12 bits wide: a
// byte of a frame's data draws at most 4096 * 8 / 12 pixels.
constexpr std::uint64_t kPixelsPerByte = 2731;
// Any frame may be drawn on a screen this large, whatever its data: a small picture on a larger
// screen is a real, if rare, GIF.
constexpr std::uint64_t kScreenAnyFrameMayHave = std::uint64_t{1} << 24;

// Where giflib reads from, and how much of it it has read: the frame's data seen so far
// bounds the screen it may be drawn on.
struct Source {
    const unsigned char* data = nullptr;  // from memory when set, else from `fd`
    std::size_t size = 0;
    int fd = -1;
    std::uint64_t consumed = 0;
};

// giflib's read callback: the bytes copied, fewer than asked at the end of the data.
int ReadSource(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* source = static_cast<Source*>(gif->UserData);
    const std::size_t wanted = static_cast<std::size_t>(std::max(length, 0));
    std::size_t total = 0;
    if (source->data != nullptr) {
        total = std::min<std::size_t>(wanted, source->size - source->consumed);
        std::memcpy(buffer, source->data + source->consumed, total);
    } else {
        while (total < wanted) {
            const ssize_t got = read(source->fd, buffer + total, wanted - total);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            total += static_cast<std::size_t>(got);
        }
    }
    source->consumed += total;
    return static_cast<int>(total);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

bool SkipExtension(GifFileType* gif)
{
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
        return false;
    }
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
            return false;
        }
    }
    return true;
}

// Every possible index in BGR; those past the map's end are black.
std::array<cv::Vec3b, 256> Palette(const ColorMapObject& map)
{
    std::array<cv::Vec3b, 256> palette{};
    const int count = std::min(map.ColorCount, 256);
    for (int index = 0; index < count; ++index) {
        const GifColorType& colour = map.Colors[index];
        palette[index] = cv::Vec3b(colour.Blue, colour.Green, colour.Red);
    }
    return palette;
}

// A frame's rows in the order its data stores them; an interlaced frame stores every eighth row
// from row 0, then from row 4, then every fourth from row 2, then every second from row 1.
std::vector<int> StoredRowOrder(int height, bool interlaced)
{
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(height));
    static constexpr int kPassStart[] = {0, 4, 2, 1};
    static constexpr int kPassStep[] = {8, 8, 4, 2};
    const int passes = interlaced ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int step = interlaced ? kPassStep[pass] : 1;
        for (int y = interlaced ? kPassStart[pass] : 0; y < height; y += step) {
            rows.push_back(y);
        }
    }
    return rows;
}

cv::Mat DrawFirstFrame(GifFileType* gif, const Source& source, std::uint64_t maxPixels)
{
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    do {
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            return {};
        }
        if (record == EXTENSION_RECORD_TYPE && !SkipExtension(gif)) {
            return {};
        }
    } while (record == EXTENSION_RECORD_TYPE);
    if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) {
        return {};  // the trailer came first, or a record giflib does not know
    }
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr || frame.Width <= 0 || frame.Height <= 0) {
        return {};
    }
    // All four are 16-bit values, so neither sum nor product can overflow.
    const std::int64_t width = std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width);
    const std::int64_t height = std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height);
    const auto screenPixels = static_cast<std::uint64_t>(width * height);
    if (screenPixels > maxPixels) {
        return {};
    }

    // The frame's indices grow row by row as its data decodes: a frame whose data ends early
    // or is damaged has cost no more than the data it had.
    const std::uint64_t dataStart = source.consumed;
    const auto rowLength = static_cast<std::size_t>(frame.Width);
    std::vector<GifPixelType> indices;
    for (int row = 0; row < frame.Height; ++row) {
        indices.resize(indices.size() + rowLength);
        if (DGifGetLine(gif, indices.data() + indices.size() - rowLength, frame.Width) == GIF_ERROR) {
            return {};
        }
    }
    if (screenPixels > std::max(kScreenAnyFrameMayHave, kPixelsPerByte * (source.consumed - dataStart))) {
        return {};  // a screen, or a frame's place on it, far beyond what the frame's data draws
    }

    cv::Vec3b background(0, 0, 0);
    if (gif->SColorMap != nullptr && gif->SBackGroundColor >= 0 && gif->SBackGroundColor < 256) {
        background = Palette(*gif->SColorMap)[gif->SBackGroundColor];
    }
    cv::Mat canvas(static_cast<int>(height), static_cast<int>(width), CV_8UC3,
                   cv::Scalar(background[0], background[1], background[2]));
    const std::array<cv::Vec3b, 256> palette = Palette(*map);
    const GifPixelType* stored = indices.data();
    for (const int y : StoredRowOrder(frame.Height, frame.Interlace)) {
        cv::Vec3b* out = canvas.ptr<cv::Vec3b>(frame.Top + y) + frame.Left;
        for (std::size_t x = 0; x < rowLength; ++x) {
            out[x] = palette[stored[x]];
        }
        stored += rowLength;
    }
    return canvas;
}

cv::Mat Read(Source& source, std::uint64_t maxPixels)
{
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadSource, &error));
    if (!gif) {
        return {};
    }
    try {
        return DrawFirstFrame(gif.get(), source, maxPixels);
    } catch (const std::exception&) {
        return {};  // the canvas or the frame's indices could not be allocated
    }
}

}  // namespace

cv::Mat ReadGif(const unsigned char* data, std::size_t size, std::uint64_t maxPixels)
{
    Source source;
    source.data = data;
    source.size = size;
    return Read(source, maxPixels);
}

cv::Mat ReadGif(int fd, std::uint64_t maxPixels)
{
    Source source;
    source.fd = fd;
    return Read(source, maxPixels);
}

cv::Mat ReadGifFile(const std::string& fileName, std::uint64_t maxPixels)
{
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    cv::Mat image = ReadGif(fd, maxPixels);
    close(fd);
    return image;
}

}  // namespace vitralis
