#include "app/preview/highgui_preview.h"

#include <algorithm>
#include <utility>

#include <opencv2/highgui.hpp>

namespace vitralis {

HighguiPreview::HighguiPreview(std::string windowName)
    : windowName_(std::move(windowName)), canvas_([this](const PatchworkModel& model, bool) {
          const cv::Size result = model.resultSize();
          const double scale =
              std::min(1.0, static_cast<double>(kMaxSide) / std::max(result.width, result.height));
          const cv::Size size(std::max(1, static_cast<int>(result.width * scale)),
                              std::max(1, static_cast<int>(result.height * scale)));
          ViewPlacement placement;
          placement.scale = std::min(static_cast<double>(size.width) / result.width,
                                     static_cast<double>(size.height) / result.height);
          renderer_.Render(model, placement, size, view_);
          if (showing_) {
              showing_(size);
          }
          // Resizable (flags 0), so the window keeps its size whatever the image's. Does
          // nothing while the window exists; brings it back if the user closed it.
          cv::namedWindow(windowName_, cv::WINDOW_NORMAL);
          cv::imshow(windowName_, view_);
      })
{
}

void HighguiPreview::Begin(const PatchworkGeometry& geometry, const cv::Mat& tile)
{
    canvas_.Begin(geometry, tile);
}

void HighguiPreview::PatchDone(int row, int column, const PatchOffset& offset)
{
    canvas_.PatchDone(row, column, offset);
}

void HighguiPreview::Finish()
{
    canvas_.Finish();
}

}  // namespace vitralis
