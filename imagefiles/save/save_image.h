// Saving the whole result, atomically, with every library failure turned into a result.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "imagefiles/save/save_failure.h"
#include "imagefiles/save/temporary_file.h"
#include "imagefiles/writers/output_format.h"
#include "platform/failure_cause.h"

namespace vitralis {

// Writes `image` in `format`, to the file the name stands for
// once its links are followed. The file is encoded in memory (OnePieceSaveBytes says how much
// that takes beside the image), written to an unnamed temporary file in that file's folder,
// checked against its own header, and linked in over it only once complete, so a failed or
// killed save leaves any existing file untouched and no partial file behind. A target that exists
// but is not writable, or is not a regular file, is refused rather than replaced. Returns
// false on any failure, and sets `failure`, when given, to why, and `cause` to what the system
// or the encoder said of it. `iccProfile`, where the format holds one, goes into the file.
bool SaveResultImage(const std::string& fileName, const OutputFormat& format, const cv::Mat& image,
                     SaveFailure* failure = nullptr, FailureCause* cause = nullptr,
                     const std::vector<unsigned char>& iccProfile = {});
// The same, in the format the name's extension names.
bool SaveResultImage(const std::string& fileName, const cv::Mat& image, SaveFailure* failure = nullptr,
                     FailureCause* cause = nullptr);

// Whether the file `name` is all there: a format whose header we read must declare
// width x height and not be cut short. Some encoders ignore short writes, as on a full disk,
// and report success; those the image library passes through a temporary file of its own
// (JPEG 2000, OpenEXR, Sun raster, Radiance HDR) may then hand back a short file.
bool WrittenFileIsWhole(const std::string& name, int width, int height);

}  // namespace vitralis
