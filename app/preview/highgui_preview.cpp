#include "app/preview/highgui_preview.h"

#include <utility>

#include <opencv2/highgui.hpp>

namespace vitralis {

HighguiPreview::HighguiPreview(std::string windowName)
    : windowName_(std::move(windowName)), canvas_([this](const cv::Mat& image) {
          if (showing_) {
              showing_(image.size());
          }
          // Resizable (flags 0), so the window keeps its size whatever the image's. Does
          // nothing while the window exists; brings it back if the user closed it.
          cv::namedWindow(windowName_, cv::WINDOW_NORMAL);
          cv::imshow(windowName_, image);
      })
{
}

void HighguiPreview::Begin(const PatchworkGeometry& geometry, int type)
{
    canvas_.Begin(geometry, type);
}

void HighguiPreview::PatchDone(const cv::Mat& pixels, const cv::Rect& patch)
{
    canvas_.PatchDone(pixels, patch);
}

void HighguiPreview::Finish()
{
    canvas_.Finish();
}

}  // namespace vitralis
