// The picture every benchmark works on, so figures from different cases compare.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace vitralis::bench {

// The shipped 640 x 480 sample when it can be read, else 640 x 480 of smoothed noise.
cv::Mat BenchSource();

// The photograph VITRALIS_BENCH_PHOTO names, whose patches' offsets change from one to the
// next as a photograph's do, or else BenchSource(), whose change slowly; throws if the named
// file cannot be read.
cv::Mat BenchPhotoOrSource();

// A PNG of BenchSource() on disk, for cases that run a whole program on a file. Written
// once per process into a temporary directory that is removed at exit.
const std::string& BenchSourceFile();

// A fresh temporary directory for one case's outputs, removed at exit.
std::string BenchScratchDirectory();

}  // namespace vitralis::bench
