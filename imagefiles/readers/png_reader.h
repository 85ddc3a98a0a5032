// PNG decoding through libpng directly, so that the decode child need not load the image
// library's codecs for the commonest format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core/mat.hpp>

#include "platform/failure_cause.h"

namespace vitralis {

// The picture as three 8-bit channels in BGR order, exactly as the image library's loader
// gives it in colour: 16-bit samples cut to their high byte, alpha dropped, palettes and grey
// expanded, turned as an eXIf chunk's orientation says. Empty when libpng refuses the file
// (damaged critical chunks, data cut short, a side past its limits) or when it has more than
// `maxPixels` pixels; never a partial picture. Nothing is written to standard error: when
// empty, `cause` gets what libpng said of the failure, and the errno of a failed read.
cv::Mat ReadPngFile(const std::string& fileName, std::uint64_t maxPixels, FailureCause* cause = nullptr);

// The same from bytes in memory.
cv::Mat ReadPng(const unsigned char* data, std::size_t size, std::uint64_t maxPixels,
                FailureCause* cause = nullptr);

}  // namespace vitralis
