#include "app/preview/preview_canvas.h"

#include <algorithm>
#include <chrono>

namespace vitralis {

PreviewCanvas::PreviewCanvas(ShowFunction show, Clock clock)
    : show_(std::move(show)), clock_(std::move(clock))
{
}

double PreviewCanvas::SteadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void PreviewCanvas::Begin(const PatchworkGeometry& geometry, const cv::Mat& tile)
{
    model_.Begin(geometry, tile);
    shownThisRun_ = false;
    pending_ = false;
    interval_ = kMinInterval;
    lastPatch_ = -1.0;
    patchGap_ = -1.0;
    justShown_ = false;
}

void PreviewCanvas::PatchDone(int row, int column, const PatchOffset& offset)
{
    const double now = clock_();
    // The window repaints in the event dispatch between a show and the next patch, and that
    // repaint can cost more than the show itself: count it, less what a patch takes anyway.
    // Until that is known the patch after a show is never shown, so that it can be learnt.
    bool mayShow = true;
    if (justShown_) {
        if (patchGap_ >= 0.0) {
            interval_ = std::max(interval_, kCostFactor * std::max(0.0, now - showStart_ - patchGap_));
        } else {
            mayShow = false;
        }
        justShown_ = false;
    } else if (lastPatch_ >= 0.0) {
        patchGap_ = now - lastPatch_;
    }
    lastPatch_ = now;

    model_.PatchDone(row, column, offset);
    pending_ = true;
    if (!shownThisRun_ || (mayShow && clock_() - lastShow_ >= interval_)) {
        Show();
    }
}

void PreviewCanvas::Finish()
{
    if (pending_) {
        Show();
    }
}

void PreviewCanvas::Show()
{
    showStart_ = clock_();
    const bool started = !shownThisRun_;
    shownThisRun_ = true;
    pending_ = false;
    show_(model_, started);
    lastShow_ = clock_();
    interval_ = std::max(kMinInterval, kCostFactor * (lastShow_ - showStart_));
    justShown_ = true;
}

}  // namespace vitralis
