/*
 * Checks a picture's size against the format table's limits before anything is written; a limit of
 * zero means the format sets none.
 */
#include "imagefiles/writers/format_limits.h"

namespace vitralis {

bool FormatCanHold(const OutputFormat& format, std::int64_t width, std::int64_t height, int channels)
{
    const FormatLimits& limits = format.limits;
    if (limits.maxSide != 0 && (width > limits.maxSide || height > limits.maxSide)) {
        return false;
    }
    // Sides of a result fit 32 bits, so their product does not overflow.
    if (limits.maxPixels != 0 && width * height > limits.maxPixels) {
        return false;
    }
    // The encoder's count is asked for only when the format sets a byte limit.
    return limits.maxCountedBytes == 0 ||
           format.countedBytes(width, height, channels) <= limits.maxCountedBytes;
}

bool FormatTooSmall(const OutputFormat& format, std::int64_t width, std::int64_t height)
{
    return width < format.limits.minSide || height < format.limits.minSide;
}

}  // namespace vitralis
