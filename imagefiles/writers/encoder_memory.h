// What saving a result in one piece takes in memory beside the result itself.
#pragma once

#include <cstdint>

#include "imagefiles/writers/output_format.h"

namespace vitralis {

// The bytes a colour result of width x height takes, at its peak, to be saved in one piece in
// `format`, on top of the result, from the format's measured EncoderMemory; at most half the
// largest 64-bit count, so that adding the result's bytes cannot wrap. Not for the formats
// written band by band.
std::uint64_t OnePieceSaveBytes(const OutputFormat& format, std::int64_t width, std::int64_t height);

}  // namespace vitralis
