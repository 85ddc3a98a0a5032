// The ICC colour profile a picture carries, so that the result can carry it too.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "imagefiles/header/image_header.h"

namespace vitralis {

// Past this a profile is dropped: the largest RGB profiles (lookup tables of a camera or a
// scanner) take a few hundred KiB.
inline constexpr std::size_t kMaxIccProfileBytes = std::size_t{4} << 20;

// Whether `profile` describes RGB colours, as its header says: whole (its declared size is
// its size), at most kMaxIccProfileBytes, with the signature "acsp" and the colour space
// "RGB ". A grey or CMYK profile does not describe the BGR result.
bool IsRgbIccProfile(const std::vector<unsigned char>& profile);

// The RGB profile of a PNG (iCCP), JPEG (APP2 segments), TIFF (its first page's tag) or WebP
// (ICCP chunk) of `format`; empty for any other format, for none, or for one that is damaged
// or not RGB. Libraries' messages go nowhere.
std::vector<unsigned char> ReadIccProfile(const std::string& fileName, ImageHeader::Format format);

}  // namespace vitralis
