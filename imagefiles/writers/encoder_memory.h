// What saving a result in one piece takes in memory beside the result itself, per format.
#pragma once

#include <cstdint>
#include <string>

namespace vitralis {

// The bytes a colour result of width x height takes, at its peak, to be saved in one piece in
// the format `extension` names, on top of the result: the picture converted for the format,
// the encoder's own state and the encoded file, held in memory until it is written. Measured
// per format by bench/encode_memory_bench (bench/README.md); an extension the table does not
// know gets the costliest figures. Not for the formats written band by band.
std::uint64_t OnePieceSaveBytes(const std::string& extension, std::int64_t width, std::int64_t height);

}  // namespace vitralis
