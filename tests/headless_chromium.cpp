/*
 * Runs the Chromium binary named by VITRALIS_CHROMIUM headless to render `url` into a PNG, then
 * reads that PNG back with OpenCV along with the network log the browser wrote. Each call gets its
 * own file stem (shot1, shot2, …) for the PNG, the log and the profile directory, so several shots
 * can share one directory. A run that fails is only a non-fatal test failure, and the function
 * still returns what it could read.
 */
#include "tests/headless_chromium.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "tests/run_program.h"

namespace vitralis::testing {

Screenshot TakeScreenshot(const TempDir& dir, const std::string& url, int width, int height,
                          const std::vector<std::string>& extra)
{
    // The counter lives for the whole process, so the second call writes shot2.png, shot2.json and
    // shot2-profile.
    static int count = 0;
    const std::string name = "shot" + std::to_string(++count);
    std::vector<std::string> arguments = {VITRALIS_CHROMIUM,
                                          "--headless",
                                          "--disable-gpu",
                                          "--no-first-run",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--user-data-dir=" + (dir / (name + "-profile")),
                                          "--force-color-profile=srgb",
                                          "--force-device-scale-factor=1",
                                          "--hide-scrollbars",
                                          "--window-size=" + std::to_string(width) + "," +
                                              std::to_string(height),
                                          "--log-net-log=" + (dir / (name + ".json")),
                                          "--screenshot=" + (dir / (name + ".png"))};
    // Caller flags follow the fixed ones, and the URL is pushed last after them.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(url);
    // The flag is inserted at index 1 so that it comes right after the program path in
    // arguments[0].
    if (RunningAsRoot()) {
        // Chromium's sandbox refuses to run as root.
        arguments.insert(arguments.begin() + 1, "--no-sandbox");
    }
    const ProgramRun run = RunProgram(arguments);
    EXPECT_TRUE(run.exited && run.status == 0) << "chromium did not take the screenshot";
    Screenshot shot;
    const cv::Mat image = cv::imread(dir / (name + ".png"), cv::IMREAD_COLOR);
    // A missing PNG reads as a 0 x 0 Mat, and a PNG of any other size is rejected too; either way
    // `image` stays empty.
    if (image.rows == height && image.cols == width) {
        shot.image = image;
    }
    shot.netLog = ReadBytes(dir / (name + ".json"));
    return shot;
}

}  // namespace vitralis::testing
