#include "imagefiles/writers/encoder_memory.h"

#include <cmath>
#include <limits>

namespace vitralis {

std::uint64_t OnePieceSaveBytes(const OutputFormat& format, std::int64_t width, std::int64_t height)
{
    const EncoderMemory& encoder = format.encoderMemory;
    const double bytes = encoder.bytesPerPixel * static_cast<double>(width) * static_cast<double>(height) +
                         static_cast<double>(encoder.fixedBytes);
    // A result whose need cannot even be counted cannot be saved either.
    if (!(bytes < static_cast<double>(std::numeric_limits<std::uint64_t>::max() / 2))) {
        return std::numeric_limits<std::uint64_t>::max() / 2;
    }
    return static_cast<std::uint64_t>(std::ceil(bytes));
}

}  // namespace vitralis
