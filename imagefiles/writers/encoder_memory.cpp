#include "imagefiles/writers/encoder_memory.h"

#include <cmath>
#include <limits>

#include "imagefiles/writers/output_format.h"

namespace vitralis {

namespace {

struct EncoderMemory {
    double bytesPerPixel;
    std::uint64_t fixedBytes;
};

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The measured bytes a pixel, rounded up to the next quarter byte (a quarter more where the
// measure fell on one), and the fixed part that puts every measured size under the line
// (bench/README.md, "What a save in one piece needs beside the result").
EncoderMemory EncoderFor(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Jpeg2000:
        return {21.5, 6 * kMiB};
    case OutputFormat::Exr:
        return {14.75, 16 * kMiB};
    case OutputFormat::Pfm:
        return {24.25, 1 * kMiB};
    case OutputFormat::Ppm:
    case OutputFormat::SunRaster:
        return {3.25, 1 * kMiB};
    case OutputFormat::Pgm:
        return {2.25, 1 * kMiB};
    case OutputFormat::Pbm:
        return {1.25, 1 * kMiB};
    case OutputFormat::Hdr:
        return {15.25, 1 * kMiB};
    case OutputFormat::WebP:
    case OutputFormat::Other:  // not measured: the costliest
    case OutputFormat::Bmp:    // the four below are written band by band
    case OutputFormat::Jpeg:
    case OutputFormat::Png:
    case OutputFormat::Tiff:
        break;
    }
    return {29.0, 25 * kMiB};
}

}  // namespace

std::uint64_t OnePieceSaveBytes(const std::string& extension, std::int64_t width, std::int64_t height)
{
    const EncoderMemory encoder = EncoderFor(OutputFormatOf(extension));
    const double bytes = encoder.bytesPerPixel * static_cast<double>(width) * static_cast<double>(height) +
                         static_cast<double>(encoder.fixedBytes);
    // A result whose need cannot even be counted cannot be saved either.
    if (!(bytes < static_cast<double>(std::numeric_limits<std::uint64_t>::max() / 2))) {
        return std::numeric_limits<std::uint64_t>::max() / 2;
    }
    return static_cast<std::uint64_t>(std::ceil(bytes));
}

}  // namespace vitralis
