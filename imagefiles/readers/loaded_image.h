// What a load gives: the picture, or why there is none.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

#include "imagefiles/header/unreadable_reason.h"
#include "platform/failure_cause.h"

namespace vitralis {

struct LoadedImage {
    enum class Failure {
        None,
        Unreadable,  // missing, not a regular file, unreadable, damaged or not an image
        TooLarge,    // its declared size cannot be decoded in the memory available
    };
    cv::Mat image;  // three 8-bit channels, BGR; empty on failure
    // The file's ICC profile where it describes RGB colours; empty when there is none.
    std::vector<unsigned char> iccProfile;
    Failure failure = Failure::None;
    // For Unreadable: why, as far as the file itself told before or while it was decoded.
    UnreadableReason reason = UnreadableReason::Damaged;
    // What the system or the decoder said of a failure, where either said anything.
    FailureCause cause;
};

// A load that gave no picture.
inline LoadedImage FailedLoad(LoadedImage::Failure failure,
                              UnreadableReason reason = UnreadableReason::Damaged)
{
    LoadedImage loaded;
    loaded.failure = failure;
    loaded.reason = reason;
    return loaded;
}

}  // namespace vitralis
