// The patchwork done the obvious way, one library call per step, as the oracle for the engine.
#pragma once

#include <opencv2/core/mat.hpp>

namespace vitralis::testing {

// Per patch: resize the whole source into the patch, take the block's mean through a region
// of the source, add the offset with cv::add. Slow (N^2 resizes) and plainly right.
cv::Mat LiteralPatchwork(const cv::Mat& source, int patchCount);

}  // namespace vitralis::testing
