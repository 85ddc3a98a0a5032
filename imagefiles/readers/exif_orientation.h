// The EXIF orientation as the image library's loader reads and applies it.
#pragma once

#include <cstddef>

#include <opencv2/core/mat.hpp>

namespace vitralis {

// The orientation a TIFF-structured EXIF block (byte order, 42, the first directory's offset,
// ...) declares, read the way the image library's own parser reads it: its first directory
// only, entry by entry, keeping the first orientation entry; a malformed entry of a tag it
// knows (a string or a rational out of range) ends the walk and loses what follows. 1 (as
// stored) when none is read or its value is not 1 to 8.
int TiffExifOrientation(const unsigned char* data, std::size_t size);

// The orientation (1 to 8) a JPEG's first APP1 segment declares: "Exif\0\0", then the
// TIFF-structured block. The loader reads the block after any six bytes, whatever they say, so
// that a writer's variant of the name ("Exif\0\xFF", "EXIF\0\0") turns the picture too.
int ExifOrientation(const unsigned char* data, std::size_t size);

// The picture turned as `orientation` (1 to 8) says; any other value leaves it as it is.
cv::Mat Oriented(const cv::Mat& image, int orientation);

}  // namespace vitralis
