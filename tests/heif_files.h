// HEIC and AVIF files made with libheif's own encoders, for the reader's tests.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace vitralis::testing {

struct HeifSettings {
    bool avif = false;  // AV1 (aom) instead of HEVC (x265)
    int bits = 8;       // 8, 10 or 12; deeper pictures take CV_16UC3 samples at that depth
    bool lossless = true;
    int orientation = 1;      // the file's own transform, as an EXIF orientation code names it
    int exifOrientation = 0;  // an EXIF block with this orientation, when not 0
    std::string iccProfile;   // a colr box with this ICC profile, when not empty
    int colourPrimaries = 0;  // a CICP colour box with these primaries and transfer, when not 0
    int transfer = 13;
};

// `image` is BGR, 8-bit or (for deeper settings) 16-bit with values below 2^bits. Lossless
// files store RGB samples, so that they decode to exactly what went in.
std::string EncodeHeif(const cv::Mat& image, const HeifSettings& settings);

}  // namespace vitralis::testing
