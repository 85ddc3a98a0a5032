// What the preview knows of a run and when it refreshes: the patchwork's model (the resized
// picture and the offsets of the patches drawn so far), handed to a display function at a
// coalesced rate. OpenCV only; the window and its view live behind `ShowFunction`.
#pragma once

#include <functional>

#include "engine/compose_patchwork.h"
#include "engine/patchwork_model.h"

namespace vitralis {

class PreviewCanvas : public PreviewSink {
public:
    // `started` is true for the first show of a run.
    using ShowFunction = std::function<void(const PatchworkModel& model, bool started)>;
    using Clock = std::function<double()>;  // seconds, monotonic

    // A refresh comes at most every kMinInterval seconds, and never more often than
    // kCostFactor times what the last refresh cost (the show and the window's repaint after
    // it), so refreshing stays a small share of a run.
    static constexpr double kMinInterval = 1.0 / 30.0;
    static constexpr double kCostFactor = 4.0;

    explicit PreviewCanvas(ShowFunction show, Clock clock = SteadySeconds);

    void Begin(const PatchworkGeometry& geometry, const cv::Mat& tile) override;
    void PatchDone(int row, int column, const PatchOffset& offset) override;
    // Shows what the last refresh missed, so the finished result is on screen when the run ends.
    void Finish() override;

    const PatchworkModel& model() const { return model_; }

    static double SteadySeconds();

private:
    void Show();

    ShowFunction show_;
    Clock clock_;
    PatchworkModel model_;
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
