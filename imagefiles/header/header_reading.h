// What the format readers share: reads at a position, sizes that cannot overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>

#include "imagefiles/header/image_header.h"

namespace vitralis::header {

// Reads `size` bytes at `position` of a file of `fileSize` bytes; false where it ends first.
bool ReadAt(std::istream& in, std::int64_t fileSize, std::uint64_t position, unsigned char* out,
            std::size_t size);

// Both sides or neither: the decoders keep sizes in an int, and refuse zero.
void DeclareSize(ImageHeader& header, std::int64_t width, std::int64_t height);

ImageHeader::Completeness AtLeast(std::int64_t fileSize, std::int64_t declaredSize);

// Sizes past what any file can hold saturate here instead of overflowing.
constexpr std::int64_t kUnstorable = std::numeric_limits<std::int64_t>::max();

std::int64_t SaturatingProduct(std::int64_t a, std::int64_t b);
std::int64_t SaturatingSum(std::int64_t a, std::int64_t b);

}  // namespace vitralis::header
