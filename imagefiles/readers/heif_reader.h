// HEIF, HEIC and AVIF through libheif, from a module loaded on first use: libheif and its
// codecs map tens of megabytes, which the decode child takes on only for these formats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vitralis {

// Loads the module if it is not loaded yet; false when it cannot be loaded.
bool LoadHeifDecoder();

struct HeifPicture {
    cv::Mat image;                       // three 8-bit channels, BGR; empty on failure
    std::vector<unsigned char> profile;  // its ICC profile, or the one its CICP colour gives; may be empty
};

// The primary image turned, mirrored and cropped as the file's own transforms say (an EXIF
// orientation is not applied on top), its alpha dropped, 10- and 12-bit samples scaled to 8
// bits by their own range. `width` x `height` is the size the header declares: no image libheif
// decodes for it may be much wider or taller (a grid's tiles are coded in whole blocks past its
// edge), and the picture has no more pixels. Empty when the module cannot be loaded, libheif
// refuses or fails to decode the file, or the picture is larger than declared.
HeifPicture ReadHeifFile(const std::string& fileName, std::int64_t width, std::int64_t height);

}  // namespace vitralis
