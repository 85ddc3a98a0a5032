#include "imagefiles/writers/format_limits.h"

#include "imagefiles/writers/bmp_band_writer.h"
#include "imagefiles/writers/output_format.h"

namespace vitralis {

namespace {

constexpr std::int64_t kJpegMaxSide = 65500;
constexpr std::int64_t kWebPMaxSide = 16383;

}  // namespace

bool FormatCanHold(const std::string& extension, std::int64_t width, std::int64_t height, int channels)
{
    switch (OutputFormatOf(extension)) {
    case OutputFormat::Jpeg:
        return width <= kJpegMaxSide && height <= kJpegMaxSide;
    case OutputFormat::WebP:
        return width <= kWebPMaxSide && height <= kWebPMaxSide;
    case OutputFormat::Bmp:
        return BmpFileSize(width, height, channels) <= kBmpMaxFileBytes;
    case OutputFormat::Png:
    case OutputFormat::Tiff:
    case OutputFormat::Jpeg2000:
    case OutputFormat::Exr:
    case OutputFormat::Pfm:
    case OutputFormat::Pgm:
    case OutputFormat::Pbm:
    case OutputFormat::Other:
        break;
    }
    return true;
}

bool FormatTooSmall(const std::string& extension, std::int64_t width, std::int64_t height)
{
    return OutputFormatOf(extension) == OutputFormat::Jpeg2000 &&
           (width < kJpeg2000MinSide || height < kJpeg2000MinSide);
}

std::optional<std::int64_t> FormatMaxSide(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Jpeg:
        return kJpegMaxSide;
    case OutputFormat::WebP:
        return kWebPMaxSide;
    case OutputFormat::Bmp:
    case OutputFormat::Png:
    case OutputFormat::Tiff:
    case OutputFormat::Jpeg2000:
    case OutputFormat::Exr:
    case OutputFormat::Pfm:
    case OutputFormat::Pgm:
    case OutputFormat::Pbm:
    case OutputFormat::Other:
        break;
    }
    return std::nullopt;
}

}  // namespace vitralis
