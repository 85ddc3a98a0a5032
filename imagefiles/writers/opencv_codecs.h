// The image library's own file encoders, from a module loaded on first use: they
// bring in well over a hundred shared libraries, which would otherwise all load before the
// window can appear.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace vitralis {

// cv::imwrite; false when the module cannot be loaded or the library fails or throws.
bool WriteImageWithOpenCv(const std::string& fileName, const cv::Mat& image);

// Whether the library has an encoder for the format `extension` (".webp", ...) names.
bool CanWriteWithOpenCv(const std::string& extension);

}  // namespace vitralis
