// The limits of the format table checked against a picture's size, before anything is written.
#pragma once

#include <cstdint>

#include "imagefiles/writers/output_format.h"

namespace vitralis {

// Whether `format` can hold an 8-bit image of this size: its sides, its pixels and what its
// 32-bit size fields or encoder count stay within its limits.
bool FormatCanHold(const OutputFormat& format, std::int64_t width, std::int64_t height, int channels);

// Whether the format's encoder refuses a picture this small.
bool FormatTooSmall(const OutputFormat& format, std::int64_t width, std::int64_t height);

}  // namespace vitralis
