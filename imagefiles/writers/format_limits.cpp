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
    const OutputFormat format = OutputFormatOf(extension);
    if (format == OutputFormat::Bmp) {
        return BmpFileSize(width, height, channels) <= kBmpMaxFileBytes;
    }
    const std::optional<std::int64_t> maxSide = FormatMaxSide(format);
    return !maxSide || (width <= *maxSide && height <= *maxSide);
}

bool FormatTooSmall(const std::string& extension, std::int64_t width, std::int64_t height)
{
    return OutputFormatOf(extension) == OutputFormat::Jpeg2000 &&
           (width < kJpeg2000MinSide || height < kJpeg2000MinSide);
}

std::optional<std::int64_t> FormatMaxSide(OutputFormat format)
{
    if (format == OutputFormat::Jpeg) {
        return kJpegMaxSide;
    }
    if (format == OutputFormat::WebP) {
        return kWebPMaxSide;
    }
    return std::nullopt;
}

}  // namespace vitralis
