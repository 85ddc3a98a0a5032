// JPEG files written byte by byte, for what no encoder writes, and by libjpeg itself, for what
// the image library's encoder does not write.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace vitralis::testing {

// A grey progressive JPEG of width x height: a scan of every block's DC in one bit each when
// `dcScan`, then `acScans` scans of end-of-band runs over every block (two bytes for 32 767
// blocks). With `cutShort` the last scan stops halfway, where the end marker follows.
std::string ProgressiveScansJpeg(int width, int height, bool dcScan, int acScans, bool cutShort);

// How libjpeg is to lay out the scans of a picture.
enum class JpegScans {
    One,                   // sequential, every component in one scan
    OneAComponent,         // sequential, a scan for each component
    Progressive,           // libjpeg's own progression
    EveryCoefficientAlone  // progressive: each component's DC, then each AC coefficient alone
};

// `picture` (8-bit grey or BGR) as libjpeg writes it at quality 90, Huffman or arithmetic coded.
std::string LibjpegFile(const cv::Mat& picture, JpegScans scans, bool arithmetic);

}  // namespace vitralis::testing
