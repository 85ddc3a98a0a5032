// The program's side of one decode: what it accepts of the reports its decode child sends.
// The child may have been taken over by the picture it decoded, so nothing it says is trusted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "imagefiles/readers/loaded_image.h"

namespace vitralis {

struct ReceiveLimits {
    // Until the child has read the header.
    std::chrono::milliseconds headerTime{10000};
    // The most pixels the program lets a decode have (the decoders' cap it gave the child):
    // bounds the picture it accepts and, with the slowest format's cost, the decode's time.
    std::uint64_t maxPixels = 0;
    double timeScale = 1.0;  // shortened by tests
};

// Reads the child's reports from `socketFd` until its Done, calling `dispatchEvents` (when
// set) every few milliseconds meanwhile. The pixels are taken only from a memfd sealed against
// shrinking and large enough for the size reported, and only when that size is within
// `limits`; anything else, a silence past the deadline, or a socket closed early, is an
// Unreadable load.
LoadedImage ReceiveDecode(int socketFd, const ReceiveLimits& limits,
                          const std::function<void()>& dispatchEvents);

}  // namespace vitralis
