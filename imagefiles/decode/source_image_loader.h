// Loads source pictures through decode children, keeping one started ahead when asked to.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

#include "imagefiles/decode/load_image.h"

namespace vitralis {

class DecodeChild;

class SourceImageLoader {
public:
    SourceImageLoader();
    ~SourceImageLoader();
    SourceImageLoader(const SourceImageLoader&) = delete;
    SourceImageLoader& operator=(const SourceImageLoader&) = delete;

    // From now on a child is started before it is needed, and again after every load, so
    // that a load does not wait for the child's start-up.
    void KeepChildReady();

    // See LoadSourceImage. A child kept ready that has died since is replaced, and reaped.
    LoadedImage Load(const std::string& fileName, const std::function<void()>& dispatchEvents);

    // The process id of the child kept ready, or -1; for tests that kill it.
    pid_t ReadyChildPid() const;

private:
    std::unique_ptr<DecodeChild> ready_;
    bool keepReady_ = false;
};

}  // namespace vitralis
