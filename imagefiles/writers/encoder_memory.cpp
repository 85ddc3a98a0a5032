#include "imagefiles/writers/encoder_memory.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

namespace vitralis {

namespace {

struct EncoderMemory {
    const char* extension;
    double bytesPerPixel;
    std::uint64_t fixedBytes;
};

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The measured bytes a pixel, rounded up to the next quarter byte (a quarter more where the
// measure fell on one), and the fixed part that puts every measured size under the line
// (bench/README.md, "What a save in one piece needs beside the result").
constexpr std::array<EncoderMemory, 13> kEncoders{{
    {".webp", 29.0, 25 * kMiB},
    {".jp2", 21.5, 6 * kMiB},
    {".exr", 14.75, 16 * kMiB},
    {".pfm", 24.25, 1 * kMiB},
    {".ppm", 3.25, 1 * kMiB},
    {".pnm", 3.25, 1 * kMiB},
    {".pgm", 2.25, 1 * kMiB},
    {".pbm", 1.25, 1 * kMiB},
    {".sr", 3.25, 1 * kMiB},
    {".ras", 3.25, 1 * kMiB},
    {".hdr", 15.25, 1 * kMiB},
    {".pic", 15.25, 1 * kMiB},
    {"", 29.0, 25 * kMiB},  // the costliest, for an extension not above
}};

const EncoderMemory& EncoderFor(const std::string& extension)
{
    std::string name = extension;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const EncoderMemory& encoder : kEncoders) {
        if (name == encoder.extension) {
            return encoder;
        }
    }
    return kEncoders.back();
}

}  // namespace

std::uint64_t OnePieceSaveBytes(const std::string& extension, std::int64_t width, std::int64_t height)
{
    const EncoderMemory& encoder = EncoderFor(extension);
    const double bytes = encoder.bytesPerPixel * static_cast<double>(width) * static_cast<double>(height) +
                         static_cast<double>(encoder.fixedBytes);
    // A result whose need cannot even be counted cannot be saved either.
    if (!(bytes < static_cast<double>(std::numeric_limits<std::uint64_t>::max() / 2))) {
        return std::numeric_limits<std::uint64_t>::max() / 2;
    }
    return static_cast<std::uint64_t>(std::ceil(bytes));
}

}  // namespace vitralis
