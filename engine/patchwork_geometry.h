// Sizes and rectangles of one patchwork run, fixed by the source size and the patch count.
#pragma once

#include <opencv2/core/types.hpp>

namespace vitralis {

// Every value is an exact integer: products are formed before their truncating divisions,
// so a run is reproducible to the pixel. Valid for W, H >= 1 and N >= 1; PH may be 0 for a
// source more than 100 times wider than tall (callers must refuse such a run).
struct PatchworkGeometry {
    int sourceWidth = 0;         // W
    int sourceHeight = 0;        // H
    int patchCount = 0;          // N, patches per side
    int patchWidth = 0;          // PW, always 100
    int patchHeight = 0;         // PH = (H * 100) / W
    int blockWidth = 0;          // BW = ceil(W / N)
    int blockHeight = 0;         // BH = ceil(H / N)
    long long resultWidth = 0;   // N * PW
    long long resultHeight = 0;  // N * PH; 64-bit so that an oversized run can be detected
};

constexpr int kPatchWidth = 100;

PatchworkGeometry ComputeGeometry(int sourceWidth, int sourceHeight, int patchCount);

// Patch (i, j) in the result: row i from the top, column j from the left.
cv::Rect PatchRect(const PatchworkGeometry& geometry, int i, int j);

// The source block whose mean colour patch (i, j) takes. Its origin is (W * j) / N, not j
// times a rounded block width, so the last block ends exactly at the source's edge.
cv::Rect SourceBlockRect(const PatchworkGeometry& geometry, int i, int j);

}  // namespace vitralis
