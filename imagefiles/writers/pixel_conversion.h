// The result's pixels as a format holds them, one conversion for the whole picture and for
// each band alike: every conversion works pixel by pixel.
#pragma once

#include <opencv2/core/mat.hpp>

#include "imagefiles/writers/output_format.h"

namespace vitralis {

// `image` (8-bit, 1, 3 or 4 channels) as `conversion` turns it; the image itself when it
// already is so.
cv::Mat ConvertPixels(PixelConversion conversion, const cv::Mat& image);

}  // namespace vitralis
