// PNG's Sub filter of one row, with OpenCV's channel order (BGR, BGRA) turned into PNG's (RGB,
// RGBA) on the way: the filter byte, then each byte less the same channel's byte one pixel
// to its left. `out` holds 1 + width * channels bytes.
#pragma once

namespace vitralis {

// The plain loop: the reference the vector form is held to.
void SubFilterRowScalar(const unsigned char* row, int width, int channels, unsigned char* out);

// The same bytes, with SSSE3 (SSE2 for grey) where the processor has it.
void SubFilterRow(const unsigned char* row, int width, int channels, unsigned char* out);

// The same without the filter byte, into width * channels bytes: TIFF's horizontal predictor.
void SubFilterSamples(const unsigned char* row, int width, int channels, unsigned char* out);

}  // namespace vitralis
