// Where a view of the result looks and how close: the zoom and the pan of "Resultado", in the
// view's device pixels. Plain arithmetic, so that every step is tested without a window.
#pragma once

#include <opencv2/core/types.hpp>

#include "engine/patchwork_view.h"

namespace vitralis {

class ViewNavigation {
public:
    // The closest zoom: one result pixel to this many view pixels.
    static constexpr double kMaxScale = 16.0;
    // One step of the wheel or of the keys.
    static constexpr double kStep = 1.25;

    // A new result: shown whole, fitted in the view and never enlarged.
    void Reset(cv::Size result, cv::Size view);
    // The view changed size: the point at its centre stays there.
    void Resize(cv::Size view);

    void Fit();
    void OneToOne();
    // Zooms by `steps` steps (negative: out) keeping the result point under `anchor` (view
    // pixels) where it is. Crossing 1:1 or the fitted zoom stops there first.
    void ZoomAt(cv::Point2d anchor, double steps);
    void ZoomIn() { ZoomAt(Centre(), 1); }
    void ZoomOut() { ZoomAt(Centre(), -1); }
    // Moves the view by this many view pixels (positive: towards the result's right and bottom).
    void PanBy(cv::Point2d delta);

    ViewPlacement Placement() const;
    double scale() const { return scale_; }
    double FitScale() const;
    cv::Size view() const { return view_; }
    cv::Size result() const { return result_; }
    // The result point under a view point.
    cv::Point2d ResultPoint(cv::Point2d viewPoint) const;

private:
    cv::Point2d Centre() const { return {view_.width / 2.0, view_.height / 2.0}; }
    void SetScale(double scale, cv::Point2d anchor);
    void Keep();

    cv::Size result_;
    cv::Size view_;
    double scale_ = 1.0;
    cv::Point2d centre_;  // the result point at the view's centre
};

}  // namespace vitralis
