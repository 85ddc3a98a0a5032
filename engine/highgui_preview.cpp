#include "engine/highgui_preview.h"

#include <utility>

#include <opencv2/highgui.hpp>

namespace vitralis {

HighguiPreview::HighguiPreview(std::string windowName)
    : windowName_(std::move(windowName)), canvas_([this](const cv::Mat& image) {
          // Resizable (flags 0), so the window keeps its size whatever the image's. Does
          // nothing while the window exists; brings it back if the user closed it.
          cv::namedWindow(windowName_, cv::WINDOW_NORMAL);
          cv::imshow(windowName_, image);
      })
{
}

void HighguiPreview::Begin(const cv::Mat& result, const PatchworkGeometry& geometry)
{
    canvas_.Begin(result, geometry);
}

void HighguiPreview::PatchDone(const cv::Mat& result, const cv::Rect& patch)
{
    canvas_.PatchDone(result, patch);
}

void HighguiPreview::Finish(const cv::Mat& result)
{
    canvas_.Finish(result);
}

}  // namespace vitralis
