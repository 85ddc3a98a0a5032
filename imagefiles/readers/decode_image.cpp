#include "imagefiles/readers/decode_image.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "imagefiles/header/image_header.h"
#include "imagefiles/readers/bmp_reader.h"
#include "imagefiles/readers/gif_reader.h"
#include "imagefiles/readers/heif_reader.h"
#include "imagefiles/readers/icc_profile_reader.h"
#include "imagefiles/readers/jpeg_reader.h"
#include "imagefiles/readers/opencv_decoders.h"
#include "imagefiles/readers/png_reader.h"
#include "imagefiles/readers/tiff_reader.h"
#include "platform/memory_budget.h"

namespace vitralis {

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

namespace {

// Some decoders ignore the colour flag (DICOM, PFM) and hand back grey or alpha.
cv::Mat ThreeChannels8Bit(const cv::Mat& decoded)
{
    if (decoded.empty()) {
        return decoded;
    }
    cv::Mat image = decoded;
    if (image.depth() == CV_16U) {
        image.convertTo(image, CV_8U, 1.0 / 256);
    } else if (image.depth() != CV_8U) {
        image.convertTo(image, CV_8U);
    }
    switch (image.channels()) {
    case 1:
        cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
        return image;
    case 3:
        return image;
    case 4:
        cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
        return image;
    default:
        return cv::Mat();
    }
}

// What our reader decoded, or the library's decode of what it left.
cv::Mat OursOrTheLibrarys(std::optional<cv::Mat> ours, const std::string& fileName)
{
    return ours ? std::move(*ours) : ReadImageWithOpenCv(fileName);
}

// A file the system failed to read, where errno says why; else one that says nothing more.
LoadedImage ReadFailed(int error)
{
    if (error == 0) {
        return FailedLoad(LoadedImage::Failure::Unreadable);
    }
    LoadedImage failed = FailedLoad(LoadedImage::Failure::Unreadable, UnreadableReason::ReadFailed);
    failed.cause.error = error;
    return failed;
}

}  // namespace

ImageLibraryUse ImageLibraryUseFor(ImageHeader::Format format)
{
    switch (format) {
    case ImageHeader::Format::Png:
    case ImageHeader::Format::Jpeg:
    case ImageHeader::Format::Gif:
    case ImageHeader::Format::Heif:  // libheif's module instead
        return ImageLibraryUse::Never;
    case ImageHeader::Format::Tiff:
    case ImageHeader::Format::Bmp:
        return ImageLibraryUse::ForWhatOurReaderLeaves;
    default:
        return ImageLibraryUse::Always;
    }
}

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

LoadedImage DecodeImageFile(const std::string& fileName)
{
    return DecodeImageFile(fileName, AvailableMemoryBytes(), {});
}

LoadedImage DecodeImageFile(const std::string& fileName, std::uint64_t availableBytes,
                            const BeforeDecode& beforeDecode)
{
    ImageHeader header;
    {
        errno = 0;
        std::ifstream in(fileName, std::ios::binary);
        if (!in) {
            return ReadFailed(errno);
        }
        // A first read that failed, not one past the end: the stream keeps errno as the read
        // left it, which the header's reading would clear.
        in.peek();
        if (in.bad() && errno != 0) {
            return ReadFailed(errno);
        }
        header = ReadImageHeader(in);
    }
    if (!DecodedImageFits(header.width, header.height, availableBytes, DecoderPixelCap())) {
        return FailedLoad(LoadedImage::Failure::TooLarge);
    }
    // A decoder fills what is missing with grey or zeros and reports success.
    if (header.completeness == ImageHeader::Completeness::Truncated ||
        header.completeness == ImageHeader::Completeness::Damaged) {
        return FailedLoad(LoadedImage::Failure::Unreadable, ReasonFromHeader(header));
    }
    if (beforeDecode && !beforeDecode(header)) {
        return FailedLoad(LoadedImage::Failure::Unreadable, ReasonFromHeader(header));
    }
    LoadedImage loaded;
    try {
        switch (header.format) {
        case ImageHeader::Format::Png:
            loaded.image = ReadPngFile(fileName, DecoderPixelCap(), &loaded.cause);
            break;
        case ImageHeader::Format::Jpeg:
            loaded.image = ReadJpegFile(fileName, &loaded.cause);
            break;
        case ImageHeader::Format::Gif:
            loaded.image = ReadGifFile(fileName, DecoderPixelCap());  // the library has no GIF decoder
            break;
        case ImageHeader::Format::Tiff:
            loaded.image = OursOrTheLibrarys(ReadTiffFile(fileName, &loaded.cause), fileName);
            break;
        case ImageHeader::Format::Bmp:
            loaded.image = OursOrTheLibrarys(ReadBmpFile(fileName), fileName);
            break;
        case ImageHeader::Format::Heif: {
            HeifPicture picture = ReadHeifFile(fileName, header.width, header.height);
            loaded.image = std::move(picture.image);
            if (IsRgbIccProfile(picture.profile)) {
                loaded.iccProfile = std::move(picture.profile);
            }
            break;
        }
        default:
            loaded.image = ReadImageWithOpenCv(fileName);
            break;
        }
        loaded.image = ThreeChannels8Bit(loaded.image);
        if (!loaded.image.empty() && header.format != ImageHeader::Format::Heif) {
            loaded.iccProfile = ReadIccProfile(fileName, header.format);
        }
    } catch (const cv::Exception& error) {
        // Raised for files the decoder rejects outright, or when its buffers cannot be allocated.
        loaded.image.release();
        loaded.cause.library = "OpenCV: " + error.err;
    } catch (const std::exception& error) {
        loaded.image.release();
        loaded.cause.library = error.what();
    }
    if (loaded.image.empty()) {
        loaded.iccProfile.clear();
        loaded.failure = LoadedImage::Failure::Unreadable;
        loaded.reason = loaded.cause.error != 0 ? UnreadableReason::ReadFailed : ReasonFromHeader(header);
    }
    return loaded;
}

}  // namespace vitralis
