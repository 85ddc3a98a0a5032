// JPEG files written byte by byte, for what no encoder writes.
#pragma once

#include <string>

namespace vitralis::testing {

// A grey progressive JPEG of width x height: a scan of every block's DC in one bit each when
// `dcScan`, then `acScans` scans of end-of-band runs over every block (two bytes for 32 767
// blocks). With `cutShort` the last scan stops halfway, where the end marker follows.
std::string ProgressiveScansJpeg(int width, int height, bool dcScan, int acScans, bool cutShort);

}  // namespace vitralis::testing
