#include "app/preview/view_navigation.h"

#include <algorithm>
#include <cmath>

namespace vitralis {

void ViewNavigation::Reset(cv::Size result, cv::Size view)
{
    result_ = result;
    view_ = view;
    Fit();
}

void ViewNavigation::Resize(cv::Size view)
{
    // A view shown whole stays whole; any other keeps its zoom.
    const bool fitted = scale_ <= FitScale() + 1e-12;
    view_ = view;
    if (fitted) {
        Fit();
    } else {
        scale_ = std::max(scale_, FitScale());
        Keep();
    }
}

double ViewNavigation::FitScale() const
{
    if (result_.empty() || view_.empty()) {
        return 1.0;
    }
    return std::min({1.0, double(view_.width) / result_.width, double(view_.height) / result_.height});
}

void ViewNavigation::Fit()
{
    scale_ = FitScale();
    centre_ = {result_.width / 2.0, result_.height / 2.0};
    Keep();
}

void ViewNavigation::OneToOne()
{
    SetScale(1.0, Centre());
}

void ViewNavigation::ZoomAt(cv::Point2d anchor, double steps)
{
    const double from = scale_;
    double to = std::clamp(from * std::pow(kStep, steps), FitScale(), kMaxScale);
    // The two zooms a user looks for are never stepped over.
    for (const double stop : {1.0, FitScale()}) {
        if ((from < stop && to > stop) || (from > stop && to < stop)) {
            to = stop;
        }
    }
    SetScale(to, anchor);
}

void ViewNavigation::SetScale(double scale, cv::Point2d anchor)
{
    const cv::Point2d fixed = ResultPoint(anchor);
    scale_ = std::clamp(scale, FitScale(), kMaxScale);
    // The anchor's result point stays under it.
    centre_ = fixed - (anchor - Centre()) / scale_;
    Keep();
}

void ViewNavigation::PanBy(cv::Point2d delta)
{
    centre_ += delta / scale_;
    Keep();
}

void ViewNavigation::Keep()
{
    // Along an axis where the result is smaller than the view it is centred; elsewhere the
    // view never leaves it.
    const auto keep = [](double& centre, double resultSize, double halfView) {
        if (resultSize <= 2 * halfView) {
            centre = resultSize / 2.0;
        } else {
            centre = std::clamp(centre, halfView, resultSize - halfView);
        }
    };
    keep(centre_.x, result_.width, view_.width / 2.0 / scale_);
    keep(centre_.y, result_.height, view_.height / 2.0 / scale_);
    // At 1:1 and closer, result pixels fall on whole view pixels, so each shows exactly as it is.
    if (scale_ >= 1.0) {
        const cv::Point2d corner = centre_ - Centre() / scale_;
        centre_ += cv::Point2d(std::round(corner.x * scale_) / scale_ - corner.x,
                               std::round(corner.y * scale_) / scale_ - corner.y);
    }
}

ViewPlacement ViewNavigation::Placement() const
{
    const cv::Point2d corner = centre_ - Centre() / scale_;
    return {corner.x, corner.y, scale_};
}

cv::Point2d ViewNavigation::ResultPoint(cv::Point2d viewPoint) const
{
    return centre_ + (viewPoint - Centre()) / scale_;
}

}  // namespace vitralis
