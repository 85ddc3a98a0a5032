// Loading the source and saving the result, with every library failure turned into a result.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace vitralis {

// The file decoded as three 8-bit channels in BGR order, or an empty image when it cannot
// be read or decoded. The name goes to the library unchanged.
cv::Mat LoadSourceImage(const std::string& fileName);

// Writes `image` in the format the name's extension names. The data goes to a temporary
// file beside the target, renamed over it only once complete, so a failed save leaves any
// existing file untouched and no partial file behind. Returns false on any failure.
bool SaveResultImage(const std::string& fileName, const cv::Mat& image);

}  // namespace vitralis
