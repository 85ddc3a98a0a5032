// What the preview shows and when: its own copy of the result, kept up to date patch by patch
// (scaled down when the result is too large to show sensibly), handed to a display function
// at a coalesced rate. OpenCV only; the window itself lives behind `ShowFunction`.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/compose_patchwork.h"

namespace vitralis {

class PreviewCanvas : public PreviewSink {
public:
    using ShowFunction = std::function<void(const cv::Mat& canvas)>;
    using Clock = std::function<double()>;  // seconds, monotonic

    // A refresh comes at most every kMinInterval seconds, and never more often than
    // kCostFactor times what the last refresh cost (the show and the window's repaint after
    // it), so refreshing stays a small share of a run.
    static constexpr double kMinInterval = 1.0 / 30.0;
    static constexpr double kCostFactor = 4.0;
    // Results with a side above this are shown scaled to fit a square of this side.
    static constexpr int kMaxSide = 2048;

    explicit PreviewCanvas(ShowFunction show, Clock clock = SteadySeconds, int maxSide = kMaxSide);

    void Begin(const PatchworkGeometry& geometry, int type) override;
    void PatchDone(const cv::Mat& pixels, const cv::Rect& patch) override;
    // Shows what the last refresh missed, so the finished result is on screen when the run ends.
    void Finish() override;

    const cv::Mat& canvas() const { return canvas_; }
    // The rectangle of the canvas that shows `patch` of the result; may be empty when the
    // patch is smaller than a pixel of the scaled copy.
    cv::Rect CanvasRect(const cv::Rect& patch) const;

    static double SteadySeconds();

private:
    void DrawScaled(const cv::Mat& pixels, const cv::Rect& patch);
    void Show();

    ShowFunction show_;
    Clock clock_;
    int maxSide_;
    cv::Mat canvas_;
    cv::Size resultSize_;
    std::vector<int> firstColumn_;  // byte offsets of the result columns sampled for each
    std::vector<int> lastColumn_;   // canvas column of the current patch
    double showStart_ = 0.0;
    double lastShow_ = 0.0;
    double lastPatch_ = -1.0;  // when the last patch arrived; negative before the first
    double patchGap_ = -1.0;   // time between two patches with no show between; negative: unknown
    bool justShown_ = false;   // the last patch was shown: the window repaints before the next
    double interval_ = kMinInterval;
    bool shownThisRun_ = false;
    bool pending_ = false;  // patches drawn since the last show
};

}  // namespace vitralis
