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

struct MemorySource {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
};

// giflib's read callbacks: the bytes copied, fewer than asked at the end of the data.
int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* source = static_cast<MemorySource*>(gif->UserData);
    const std::size_t count =
        std::min(static_cast<std::size_t>(std::max(length, 0)), source->size - source->position);
    if (count > 0) {
        std::memcpy(buffer, source->data + source->position, count);
        source->position += count;
    }
    return static_cast<int>(count);
}

int ReadFromFd(GifFileType* gif, GifByteType* buffer, int length)
{
    const int fd = *static_cast<const int*>(gif->UserData);
    int total = 0;
    while (total < length) {
        const ssize_t got = read(fd, buffer + total, static_cast<std::size_t>(length - total));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        total += static_cast<int>(got);
    }
    return total;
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

cv::Mat DrawFirstFrame(GifFileType* gif, std::uint64_t maxPixels)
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
    if (static_cast<std::uint64_t>(width * height) > maxPixels) {
        return {};
    }

    cv::Vec3b background(0, 0, 0);
    if (gif->SColorMap != nullptr && gif->SBackGroundColor >= 0 && gif->SBackGroundColor < 256) {
        background = Palette(*gif->SColorMap)[gif->SBackGroundColor];
    }
    cv::Mat canvas(static_cast<int>(height), static_cast<int>(width), CV_8UC3,
                   cv::Scalar(background[0], background[1], background[2]));
    const std::array<cv::Vec3b, 256> palette = Palette(*map);
    std::vector<GifPixelType> row(static_cast<std::size_t>(frame.Width));
    auto drawRow = [&](int y) {
        if (DGifGetLine(gif, row.data(), frame.Width) == GIF_ERROR) {
            return false;
        }
        cv::Vec3b* out = canvas.ptr<cv::Vec3b>(frame.Top + y) + frame.Left;
        for (int x = 0; x < frame.Width; ++x) {
            out[x] = palette[row[static_cast<std::size_t>(x)]];
        }
        return true;
    };
    // An interlaced frame stores every eighth row from row 0, then from row 4, then every
    // fourth from row 2, then every second from row 1.
    static constexpr int kPassStart[] = {0, 4, 2, 1};
    static constexpr int kPassStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int step = frame.Interlace ? kPassStep[pass] : 1;
        for (int y = frame.Interlace ? kPassStart[pass] : 0; y < frame.Height; y += step) {
            if (!drawRow(y)) {
                return {};  // the frame's data ends early or is damaged
            }
        }
    }
    return canvas;
}

cv::Mat Read(void* source, InputFunc readFunction, std::uint64_t maxPixels)
{
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(source, readFunction, &error));
    if (!gif) {
        return {};
    }
    try {
        return DrawFirstFrame(gif.get(), maxPixels);
    } catch (const std::exception&) {
        return {};  // the canvas or a row could not be allocated
    }
}

}  // namespace

cv::Mat ReadGif(const unsigned char* data, std::size_t size, std::uint64_t maxPixels)
{
    MemorySource source{data, size, 0};
    return Read(&source, ReadFromMemory, maxPixels);
}

cv::Mat ReadGif(int fd, std::uint64_t maxPixels)
{
    return Read(&fd, ReadFromFd, maxPixels);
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
