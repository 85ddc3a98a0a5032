#include "imagefiles/load_image.h"

#include <cstdlib>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include "imagefiles/gif_reader.h"
#include "imagefiles/image_header.h"
#include "imagefiles/opencv_codecs.h"
#include "engine/memory_budget.h"

namespace vitralis {

namespace {

// The decoder refuses pictures with more pixels than this, unless the environment says otherwise.
std::uint64_t DecoderPixelCap()
{
    const char* setting = std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS");
    if (setting != nullptr && *setting != '\0') {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(setting, &end, 10);
        if (*end == '\0') {
            return value;
        }
    }
    return std::uint64_t{1} << 30;
}

LoadedImage Failed(LoadedImage::Failure failure)
{
    LoadedImage loaded;
    loaded.failure = failure;
    return loaded;
}

}  // namespace

bool DecodedImageFits(std::int64_t width, std::int64_t height, std::uint64_t availableBytes,
                      std::uint64_t maxPixels)
{
    if (width <= 0 || height <= 0) {
        return true;  // nothing declared: the decoder decides
    }
    // Both sides are below 2^32, so the products cannot overflow 64 bits before the check.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return pixels <= maxPixels && pixels <= availableBytes / 3;
}

LoadedImage LoadSourceImage(const std::string& fileName)
{
    // A FIFO or a device would block the decoder or feed it without end.
    struct stat status {};
    if (stat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return Failed(LoadedImage::Failure::Unreadable);
    }
    const ImageHeader header = ReadImageHeader(fileName);
    if (!DecodedImageFits(header.width, header.height, AvailableMemoryBytes(), DecoderPixelCap())) {
        return Failed(LoadedImage::Failure::TooLarge);
    }
    if ((header.format == ImageHeader::Format::Jpeg || header.format == ImageHeader::Format::Gif) &&
        header.completeness == ImageHeader::Completeness::Truncated) {
        return Failed(LoadedImage::Failure::Unreadable);
    }
    LoadedImage loaded;
    try {
        if (header.format == ImageHeader::Format::Gif) {
            loaded.image = ReadGifFile(fileName, DecoderPixelCap());  // the library has no GIF decoder
        } else {
            loaded.image = ReadImageWithOpenCv(fileName, cv::IMREAD_COLOR);
        }
    } catch (const std::exception&) {
        // Raised for files the decoder rejects outright, or when its buffers cannot be allocated.
        loaded.image.release();
    }
    if (loaded.image.empty()) {
        loaded.failure = LoadedImage::Failure::Unreadable;
    }
    return loaded;
}

}  // namespace vitralis
