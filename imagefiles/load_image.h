// Loading the source picture, with every library failure turned into a result.
#pragma once

#include <cstdint>
#include <functional>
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

// A load that gave no picture.
inline LoadedImage FailedLoad(LoadedImage::Failure failure)
{
    LoadedImage loaded;
    loaded.failure = failure;
    return loaded;
}

// The file decoded in colour, in a decode child of its own (see SourceImageLoader to keep
// one ready). The declared size is read from the header first, so that a small file
// announcing a huge picture is refused before the decoder allocates for it; a file cut
// short is refused too, since decoders fill the missing part with grey and report success.
// A decoder that crashes, or runs out of the memory or time its child is given, makes the
// file Unreadable. `dispatchEvents`, when set, is called every few milliseconds meanwhile.
LoadedImage LoadSourceImage(const std::string& fileName, const std::function<void()>& dispatchEvents = {});

}  // namespace vitralis
