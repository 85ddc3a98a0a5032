// TIFF's strips compressed into memory, each a zlib stream of its own rows after the
// horizontal predictor, so that several can be made at once on different threads and written
// raw, in order, into the one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct tiff;

namespace vitralis {

// The tags of every TIFF we write: Deflate (Adobe's code, 8) with the horizontal predictor,
// 8-bit RGB(A) or grey, one plane, `rowsPerStrip` rows a strip. True when all took.
bool SetTiffTags(tiff* file, int width, int height, int channels, int rowsPerStrip);

// The most a strip of `bytes` bytes can take: its rows stored uncompressed in zlib's own
// blocks, which is what CompressTiffStrip falls back to when deflating would take more.
std::uint64_t TiffStripBound(std::uint64_t bytes);

// One strip of `bytes` bytes of samples already through the predictor, into `out` from its
// start (it only grows). The bytes made, or nothing on failure.
std::optional<std::size_t> CompressTiffStrip(const unsigned char* samples, std::size_t bytes,
                                             std::vector<unsigned char>& out);

}  // namespace vitralis
