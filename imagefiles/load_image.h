// Loading the source picture, with every library failure turned into a result.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core/mat.hpp>

namespace vitralis {

struct LoadedImage {
    enum class Failure {
        None,
        Unreadable,  // missing, not a regular file, unreadable, damaged or not an image
        TooLarge,    // its declared size cannot be decoded in the memory available
    };
    cv::Mat image;  // three 8-bit channels, BGR; empty on failure
    Failure failure = Failure::None;
};

// The file decoded in colour. The name goes to the library unchanged. The declared size is
// read from the header first, so that a small file announcing a huge picture is refused
// before the decoder allocates for it; a JPEG cut short is refused too, since the decoder
// would otherwise fill the missing part with grey and report success. GIFs, which the
// library cannot decode, go to the GIF reader (first frame only).
LoadedImage LoadSourceImage(const std::string& fileName);

// Whether a width x height picture, decoded as three 8-bit channels, fits in
// `availableBytes` and under the decoder's own cap of `maxPixels`.
bool DecodedImageFits(std::int64_t width, std::int64_t height, std::uint64_t availableBytes,
                      std::uint64_t maxPixels);

}  // namespace vitralis
