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
    case OutputFormat::Other:
        break;
    }
    return true;
}

}  // namespace vitralis
