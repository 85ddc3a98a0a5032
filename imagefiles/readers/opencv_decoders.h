// The image library's own file decoders, from a module loaded on first use: they bring in
// well over a hundred shared libraries, which the decode child loads only for the formats our
// own readers leave to them.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace vitralis {

// Loads the module if it is not loaded yet; false when it cannot be loaded.
bool LoadOpenCvDecoders();

// cv::imread in colour; empty when the module cannot be loaded or the library fails or throws.
cv::Mat ReadImageWithOpenCv(const std::string& fileName);

}  // namespace vitralis
