// The image library's own file encoders, from a module loaded on first use: they
// bring in well over a hundred shared libraries, which would otherwise all load before the
// window can appear.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

#include "imagefiles/writers/output_format.h"

namespace vitralis {

// cv::imencode into `bytes`, after converting the picture as the format's row says: the file
// cv::imwrite would write, in memory. False when the module
// cannot be loaded or the library fails or throws. The encoders of JPEG 2000, OpenEXR, Sun
// raster and Radiance HDR cannot write to memory: the library passes those through a
// temporary file of its own in the temporary folder. An ICC profile, where the format holds
// one, goes into the file: for WebP, through libwebp's mux, since the library's encoder cannot.
bool EncodeImageWithOpenCv(const OutputFormat& format, const cv::Mat& image,
                           std::vector<unsigned char>& bytes,
                           const std::vector<unsigned char>& iccProfile = {});

// Whether the library has an encoder for `format`.
bool CanWriteWithOpenCv(const OutputFormat& format);

// Loads the module now rather than at the first encode, so that a memory check made next
// counts the address space its libraries take. False when it cannot be loaded.
bool LoadOpenCvCodecs();

}  // namespace vitralis
