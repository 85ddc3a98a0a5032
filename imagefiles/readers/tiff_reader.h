// TIFF read through libtiff directly, so that the decode child need not load the image
// library's codecs for it.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "platform/failure_cause.h"

namespace vitralis {

// The first page as three 8-bit channels in BGR order, exactly as the image library reads it
// in colour: through libtiff's RGBA interface, strip by strip or tile by tile, the alpha
// dropped. Taken: 1-, 8- and 16-bit unsigned samples (and what the library reads as 8-bit),
// grey, RGB, palette, YCbCr and CMYK, stored top-left. Empty when libtiff cannot open the
// file, reports an error while decoding its pixels or a JPEG strip that ends early (the
// library would keep whatever had decoded), or when the RGBA interface cannot take it. Nothing (left to the
// library) for other orientations, samples, photometric kinds and sample formats, sides past 2^20, and strips
// or tiles the library would read another way or that are far larger than the picture. libtiff's messages go
// to no terminal: when the picture is empty, `cause` gets what libtiff said of the failure.
std::optional<cv::Mat> ReadTiffFile(const std::string& fileName, FailureCause* cause = nullptr);

}  // namespace vitralis
