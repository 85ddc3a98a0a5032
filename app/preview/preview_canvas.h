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

    static double SteadySeconds();

private:
    struct Share {
        int pixel;     // the canvas pixel a result pixel starts in, from the span's first
        float first;   // the part of a canvas pixel it covers there
        float second;  // and in the next one
    };
    struct Span {
        int first;
        int count;
    };
    static Span SpanOf(int from, int length, int canvasSize, int resultSize, std::vector<Share>& shares);
    void DrawScaled(const cv::Mat& pixels, const cv::Rect& patch);
    void StartBand(int patchRow, const Span& rows);
    void Show();

    ShowFunction show_;
    Clock clock_;
    int maxSide_;
    cv::Mat canvas_;
    cv::Size resultSize_;
    // The scaled copy's sums, for the canvas rows the current patch row touches: rows it
    // shares with the next patch row are finished only there.
    std::vector<float> band_;
    std::vector<float> spareBand_;
    int bandTop_ = 0;
    int bandRows_ = 0;
    int bandPatchRow_ = -1;            // the result row the patches of this band start at
    std::vector<Share> columnShares_;  // for every column of the result
    std::vector<Share> rowShares_;     // for the rows of the current patch row
    std::vector<float> columnSums_;
    // Result rows that lie wholly in one canvas row, added up before they are weighed; 257
    // rows of 255 is the most 16 bits hold.
    static constexpr int kMaxTotalledRows = 257;
    std::vector<std::uint16_t> rowTotals_;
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
