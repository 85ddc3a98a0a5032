/*
 * Works out one run's sizes from the source size and patch count, and maps a patch, or the source
 * block it takes its colour from, to a rectangle.
 */
#include "engine/patchwork_geometry.h"

namespace vitralis {

PatchworkGeometry ComputeGeometry(int sourceWidth, int sourceHeight, int patchCount)
{
    PatchworkGeometry g;
    g.sourceWidth = sourceWidth;
    g.sourceHeight = sourceHeight;
    g.patchCount = patchCount;
    g.patchWidth = kPatchWidth;
    // 64-bit intermediates: same values as 32-bit arithmetic wherever that does not overflow.
    g.patchHeight = static_cast<int>(static_cast<long long>(sourceHeight) * kPatchWidth / sourceWidth);
    // Ceiling division: W = 1000, N = 3 gives BW = (1000 + 2) / 3 = 334.
    g.blockWidth = (sourceWidth + patchCount - 1) / patchCount;
    g.blockHeight = (sourceHeight + patchCount - 1) / patchCount;
    g.resultWidth = static_cast<long long>(patchCount) * g.patchWidth;
    g.resultHeight = static_cast<long long>(patchCount) * g.patchHeight;
    return g;
}

cv::Rect PatchRect(const PatchworkGeometry& g, int i, int j)
{
    return {j * g.patchWidth, i * g.patchHeight, g.patchWidth, g.patchHeight};
}

cv::Rect SourceBlockRect(const PatchworkGeometry& g, int i, int j)
{
    // With W = 1000, N = 3, j = 2: x = 2000 / 3 = 666, and 666 + 334 ends the block at 1000, the
    // source's edge.
    const auto x = static_cast<long long>(g.sourceWidth) * j / g.patchCount;
    const auto y = static_cast<long long>(g.sourceHeight) * i / g.patchCount;
    return {static_cast<int>(x), static_cast<int>(y), g.blockWidth, g.blockHeight};
}

}  // namespace vitralis
