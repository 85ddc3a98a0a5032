// Saving the result, atomically, with every library failure turned into a result.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace vitralis {

// Writes `image` in the format the name's extension names. The data goes to a temporary
// file beside the target, is checked against its own header, and is renamed over the
// target only once complete, so a failed save leaves any existing file untouched and no
// partial file behind. A target that exists but is not writable is refused rather than
// replaced. Returns false on any failure.
bool SaveResultImage(const std::string& fileName, const cv::Mat& image);

// Removes the temporary file of a save in progress, if there is one. Async-signal-safe:
// for a front end's handler of SIGINT or SIGTERM.
void RemovePendingTemporaryFile();

}  // namespace vitralis
