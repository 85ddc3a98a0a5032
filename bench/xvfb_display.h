// A private X server for the cases that need a real window, started and stopped by the
// benchmark itself.
#pragma once

#include <string>

#include <sys/types.h>

namespace vitralis::bench {

class XvfbDisplay {
public:
    // Starts Xvfb on a display number it picks itself (-displayfd) and points DISPLAY at it.
    // Throws std::runtime_error when it cannot be started.
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace vitralis::bench
