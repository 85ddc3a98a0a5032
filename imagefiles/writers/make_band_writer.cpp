#include "imagefiles/writers/make_band_writer.h"

#include "imagefiles/writers/bmp_band_writer.h"
#include "imagefiles/writers/jpeg_band_writer.h"
#include "imagefiles/writers/png_band_writer.h"
#include "imagefiles/writers/tiff_band_writer.h"

namespace vitralis {

namespace {

bool Streamable(int width, int height, int type)
{
    const int channels = CV_MAT_CN(type);
    return width > 0 && height > 0 && CV_MAT_DEPTH(type) == CV_8U &&
           (channels == 1 || channels == 3 || channels == 4);
}

}  // namespace

std::unique_ptr<BandWriter> MakeBandWriter(const std::string& extension, int fd, int width, int height,
                                           int type, int threads)
{
    if (!Streamable(width, height, type)) {
        return nullptr;
    }
    switch (OutputFormatOf(extension)) {
    case OutputFormat::Bmp:
        return std::make_unique<BmpBandWriter>(fd, width, height, CV_MAT_CN(type));
    case OutputFormat::Jpeg:
        return std::make_unique<JpegBandWriter>(fd, width, height, CV_MAT_CN(type));
    case OutputFormat::Png:
        return std::make_unique<PngBandWriter>(fd, width, height, CV_MAT_CN(type), threads);
    case OutputFormat::Tiff:
        return std::make_unique<TiffBandWriter>(fd, width, height, CV_MAT_CN(type), threads);
    case OutputFormat::WebP:
    case OutputFormat::Jpeg2000:
    case OutputFormat::Exr:
    case OutputFormat::Pfm:
    case OutputFormat::Pgm:
    case OutputFormat::Pbm:
    case OutputFormat::Ppm:
    case OutputFormat::SunRaster:
    case OutputFormat::Hdr:
    case OutputFormat::Other:
        break;
    }
    return nullptr;
}

std::optional<std::uint64_t> KnownFileSize(const std::string& extension, int width, int height, int type)
{
    if (!Streamable(width, height, type)) {
        return std::nullopt;
    }
    // Only the uncompressed format's size is known before it is written.
    if (OutputFormatOf(extension) == OutputFormat::Bmp) {
        return BmpFileSize(width, height, CV_MAT_CN(type));
    }
    return std::nullopt;
}

}  // namespace vitralis
