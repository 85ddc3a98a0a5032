// Uncompressed BMP read by our own code, so that the decode child need not load the image
// library's codecs for it.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

namespace vitralis {

// The picture as three 8-bit channels in BGR order, exactly as the image library reads it in
// colour: 1-, 4- and 8-bit palettes (entries past the colour count are black), 16-bit 5-5-5
// and 5-6-5, 24-bit, and 32-bit with the alpha byte dropped; rows bottom-up or top-down; the
// info header of 12 bytes or of 36 and more. Empty when the file says it is such a BMP but its
// header, palette or rows are not all there, or its header is one the library refuses.
// Nothing (left to the library) for run-length compression, 32-bit masks other than the
// plain byte order, and sides past 2^20.
std::optional<cv::Mat> ReadBmpFile(const std::string& fileName);

}  // namespace vitralis
