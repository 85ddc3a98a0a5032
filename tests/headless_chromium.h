// Screenshots of a page in headless Chromium: sRGB output, a device scale of 1, a fresh
// profile, and nothing of the browser's own that goes to the network.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "tests/test_files.h"

namespace vitralis::testing {

struct Screenshot {
    cv::Mat image;       // BGR, width x height; empty when the browser took none
    std::string netLog;  // what the browser's network stack saw
};

// `url` shown in a width x height window, with `extra` flags; files go in `dir`.
Screenshot TakeScreenshot(const TempDir& dir, const std::string& url, int width, int height,
                          const std::vector<std::string>& extra = {});

}  // namespace vitralis::testing
