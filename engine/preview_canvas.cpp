/*
 * Keeps a scaled-down copy of the result being built and hands it to a show callback while patches
 * complete. Begin fixes the canvas size so that its longest side is at most maxSide_, then blanks
 * it. Each PatchDone copies or area-resizes one patch into its rectangle on the canvas and shows
 * the canvas when a show is due. Finish shows anything still unshown. The wait between shows grows
 * with the cost of the last show. Begin must come first, because CanvasRect divides by the result
 * size it records.
 */
#include "engine/preview_canvas.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace vitralis {

namespace {

int ScaleCoordinate(int value, int to, int from)
{
    // The product is taken in 64 bits so that value * to cannot overflow int, and the division
    // truncates: value 1000, to 512, from 4000 gives 128.
    return static_cast<int>(static_cast<std::int64_t>(value) * to / from);
}

}  // namespace

PreviewCanvas::PreviewCanvas(ShowFunction show, Clock clock, int maxSide)
    : show_(std::move(show)), clock_(std::move(clock)), maxSide_(std::max(1, maxSide))
{
}

double PreviewCanvas::SteadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void PreviewCanvas::Begin(const cv::Mat& result, const PatchworkGeometry&)
{
    resultSize_ = result.size();
    cv::Size size = resultSize_;
    const int longest = std::max(size.width, size.height);
    if (longest > maxSide_) {
        // For example, 4000x3000 with maxSide_ 1024 gives 1024x768; max(1, ...) stops a very thin
        // result from scaling to zero rows.
        size.width = std::max(1, ScaleCoordinate(size.width, maxSide_, longest));
        size.height = std::max(1, ScaleCoordinate(size.height, maxSide_, longest));
    }
    // Reused from the last run when the size matches; black until the patches arrive.
    canvas_.create(size, result.type());
    canvas_.setTo(cv::Scalar::all(0));
    shownThisRun_ = false;
    pending_ = false;
    interval_ = kMinInterval;
}

cv::Rect PreviewCanvas::CanvasRect(const cv::Rect& patch) const
{
    // Both edges round down, so the rectangles of neighbouring patches tile the canvas.
    const int x0 = ScaleCoordinate(patch.x, canvas_.cols, resultSize_.width);
    const int y0 = ScaleCoordinate(patch.y, canvas_.rows, resultSize_.height);
    const int x1 = ScaleCoordinate(patch.x + patch.width, canvas_.cols, resultSize_.width);
    const int y1 = ScaleCoordinate(patch.y + patch.height, canvas_.rows, resultSize_.height);
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

void PreviewCanvas::PatchDone(const cv::Mat& result, const cv::Rect& patch)
{
    // The canvas is unscaled, so the pixels are copied straight across.
    if (canvas_.size() == resultSize_) {
        result(patch).copyTo(canvas_(patch));
    } else {
        const cv::Rect target = CanvasRect(patch);
        // A patch narrower than one canvas pixel can map to an empty rectangle; it is skipped, but
        // pending_ is still set below.
        if (!target.empty()) {
            cv::Mat destination = canvas_(target);
            // destination shares the canvas memory and already has the target size and type, so
            // resize writes into the canvas in place.
            cv::resize(result(patch), destination, target.size(), 0, 0, cv::INTER_AREA);
        }
    }
    pending_ = true;
    // The first patch of each run shows at once; later ones show only after interval_ seconds have
    // passed since the last show ended.
    if (!shownThisRun_ || clock_() - lastShow_ >= interval_) {
        Show();
    }
}

void PreviewCanvas::Finish(const cv::Mat&)
{
    // Nothing is shown again if the last patch already triggered a show.
    if (pending_) {
        Show();
    }
}

void PreviewCanvas::Show()
{
    const double start = clock_();
    show_(canvas_);
    // Measured after the callback, so the interval counts from the end of the show.
    lastShow_ = clock_();
    // The next wait is kCostFactor times how long this show took, never below kMinInterval.
    interval_ = std::max(kMinInterval, kCostFactor * (lastShow_ - start));
    shownThisRun_ = true;
    pending_ = false;
}

}  // namespace vitralis
