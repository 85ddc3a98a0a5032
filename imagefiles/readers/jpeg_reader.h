// JPEG decoding through libjpeg directly, so that damaged scan data can be told apart.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

#include "platform/failure_cause.h"

namespace vitralis {

// The picture as three 8-bit channels in BGR order, turned as its EXIF orientation says;
// empty when the file is not a JPEG libjpeg can decode, when its scan data ends before the
// picture does (libjpeg would fill the rest with grey and only warn), or when its scans would
// cost the decoder more than a load may take. A file that lacks only its end marker is read.
// When empty, `cause` gets what libjpeg said of the failure, and the errno of a failed read.
cv::Mat ReadJpegFile(const std::string& fileName, FailureCause* cause = nullptr);

}  // namespace vitralis
