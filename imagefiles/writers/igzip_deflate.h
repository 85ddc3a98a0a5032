// Deflate by Intel's igzip, shared by the writers that compress on every core: one call
// compresses one piece of input, on whatever thread it runs.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace vitralis {

enum class DeflateEnd {
    Sync,   // a piece of a raw stream with more to come: it ends on a byte boundary
    Final,  // the last piece of a raw stream
    Zlib,   // a whole zlib stream: its header, one final piece and its Adler-32
};

// Compresses `size` bytes at igzip's `level` (0 to 3) into `out` from its start, growing it
// as needed (it only grows: growing clears the new bytes), primed with the `dictionaryBytes`
// (at most 32 KiB) that came before the input. The bytes made, or nothing on failure.
std::optional<std::size_t> IgzipDeflate(const unsigned char* in, std::size_t size,
                                        const unsigned char* dictionary, std::size_t dictionaryBytes,
                                        int level, DeflateEnd end, std::vector<unsigned char>& out);

}  // namespace vitralis
