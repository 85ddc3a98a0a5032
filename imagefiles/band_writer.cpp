/*
 * Picks a band-by-band writer from a file extension and predicts the output size where the format
 * allows it. FormatOf lowercases the extension and maps it to one of four streamed formats.
 * Streamable accepts only positive sizes of 8-bit images with 1, 3 or 4 channels. MakeBandWriter
 * and KnownFileSize both pass through these two checks; of the formats, only BMP has a size that
 * can be known before writing.
 */
#include "imagefiles/band_writer.h"

#include <algorithm>
#include <cctype>

#include "imagefiles/bmp_band_writer.h"
#include "imagefiles/jpeg_band_writer.h"
#include "imagefiles/png_band_writer.h"
#include "imagefiles/tiff_band_writer.h"

namespace vitralis {

namespace {

enum class StreamedFormat { None, Bmp, Jpeg, Png, Tiff };

StreamedFormat FormatOf(const std::string& extension)
{
    std::string name = extension;
    // Each char is cast to unsigned char before tolower, since a negative value is undefined
    // there; this makes ".TIF" and ".tif" match alike.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The extension must include its leading dot, so "bmp" alone maps to None.
    if (name == ".bmp" || name == ".dib") {
        return StreamedFormat::Bmp;
    }
    if (name == ".jpg" || name == ".jpeg" || name == ".jpe") {
        return StreamedFormat::Jpeg;
    }
    if (name == ".png") {
        return StreamedFormat::Png;
    }
    if (name == ".tif" || name == ".tiff") {
        return StreamedFormat::Tiff;
    }
    return StreamedFormat::None;
}

bool Streamable(int width, int height, int type)
{
    const int channels = CV_MAT_CN(type);
    // For example, CV_8UC3 passes, while CV_16UC3 and CV_8UC2 fail, as do zero or negative sizes.
    return width > 0 && height > 0 && CV_MAT_DEPTH(type) == CV_8U &&
           (channels == 1 || channels == 3 || channels == 4);
}

}  // namespace

bool BandFits(const cv::Mat& band, int width, int height, int channels, int rowsWritten)
{
    // For example, with height 100 and rowsWritten 90, a 10-row band fits but an 11-row band does
    // not.
    return band.cols == width && band.channels() == channels && band.depth() == CV_8U && band.rows > 0 &&
           band.rows <= height - rowsWritten;
}

std::unique_ptr<BandWriter> MakeBandWriter(const std::string& extension, int fd, int width, int height,
                                           int type)
{
    if (!Streamable(width, height, type)) {
        return nullptr;
    }
    switch (FormatOf(extension)) {
    case StreamedFormat::Bmp:
        return std::make_unique<BmpBandWriter>(fd, width, height, CV_MAT_CN(type));
    case StreamedFormat::Jpeg:
        return std::make_unique<JpegBandWriter>(fd, width, height, CV_MAT_CN(type));
    case StreamedFormat::Png:
        return std::make_unique<PngBandWriter>(fd, width, height, CV_MAT_CN(type));
    case StreamedFormat::Tiff:
        return std::make_unique<TiffBandWriter>(fd, width, height, CV_MAT_CN(type));
    case StreamedFormat::None:
        break;
    }
    // Reached for unknown extensions; null tells the caller to save the image whole.
    return nullptr;
}

std::optional<std::uint64_t> KnownFileSize(const std::string& extension, int width, int height, int type)
{
    if (!Streamable(width, height, type)) {
        return std::nullopt;
    }
    switch (FormatOf(extension)) {
    case StreamedFormat::Bmp:
        // BMP is uncompressed, so its size follows from width, height and channel count alone.
        return BmpFileSize(width, height, CV_MAT_CN(type));
    case StreamedFormat::Jpeg:
    case StreamedFormat::Png:
    // Compressed output depends on the pixels, so its size cannot be known before writing.
    case StreamedFormat::Tiff:  // LZW, as OpenCV writes it
    case StreamedFormat::None:
        break;
    }
    return std::nullopt;
}

}  // namespace vitralis
