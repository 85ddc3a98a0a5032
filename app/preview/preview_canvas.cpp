#include "app/preview/preview_canvas.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vitralis {

namespace {

int ScaleCoordinate(int value, int to, int from)
{
    return static_cast<int>(static_cast<std::int64_t>(value) * to / from);
}

// The first result coordinate that maps to canvas coordinate `value` or beyond.
int FirstSourceOf(int value, int to, int from)
{
    return static_cast<int>((static_cast<std::int64_t>(value) * from + to - 1) / to);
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

void PreviewCanvas::Begin(const PatchworkGeometry& geometry, int type)
{
    resultSize_ = cv::Size(static_cast<int>(geometry.resultWidth), static_cast<int>(geometry.resultHeight));
    cv::Size size = resultSize_;
    const int longest = std::max(size.width, size.height);
    if (longest > maxSide_) {
        size.width = std::max(1, ScaleCoordinate(size.width, maxSide_, longest));
        size.height = std::max(1, ScaleCoordinate(size.height, maxSide_, longest));
    }
    // Reused from the last run when the size matches; black until the patches arrive.
    canvas_.create(size, type);
    canvas_.setTo(cv::Scalar::all(0));
    if (size != resultSize_) {
        firstColumn_.assign(static_cast<std::size_t>(size.width), 0);
        lastColumn_.assign(static_cast<std::size_t>(size.width), 0);
    }
    shownThisRun_ = false;
    pending_ = false;
    interval_ = kMinInterval;
    lastPatch_ = -1.0;
    patchGap_ = -1.0;
    justShown_ = false;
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

void PreviewCanvas::PatchDone(const cv::Mat& pixels, const cv::Rect& patch)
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

    if (canvas_.size() == resultSize_) {
        pixels.copyTo(canvas_(patch));
    } else {
        DrawScaled(pixels, patch);
    }
    pending_ = true;
    if (!shownThisRun_ || (mayShow && clock_() - lastShow_ >= interval_)) {
        Show();
    }
}

void PreviewCanvas::DrawScaled(const cv::Mat& pixels, const cv::Rect& patch)
{
    // Each canvas pixel is the rounded mean of the four corners of the part of this patch
    // that maps to it: the area mean while the scale is 1/2 or more, and a fixed cost per
    // canvas pixel however large the result. Only this patch is read; it is all there is of
    // the result. The column tables are sized at Begin, so a patch costs no allocation.
    const cv::Rect target = CanvasRect(patch);
    const int channels = pixels.channels();
    const int rw = resultSize_.width;
    const int rh = resultSize_.height;
    const int cw = canvas_.cols;
    const int ch = canvas_.rows;
    for (int k = 0; k < target.width; ++k) {
        const int cx = target.x + k;
        const int x0 = std::max(patch.x, FirstSourceOf(cx, cw, rw));
        const int x1 = std::min(patch.x + patch.width, FirstSourceOf(cx + 1, cw, rw));
        firstColumn_[k] = (x0 - patch.x) * channels;
        lastColumn_[k] = (x1 - 1 - patch.x) * channels;
    }
    for (int cy = target.y; cy < target.y + target.height; ++cy) {
        const int y0 = std::max(patch.y, FirstSourceOf(cy, ch, rh));
        const int y1 = std::min(patch.y + patch.height, FirstSourceOf(cy + 1, ch, rh));
        const std::uint8_t* top = pixels.ptr<std::uint8_t>(y0 - patch.y);
        const std::uint8_t* bottom = pixels.ptr<std::uint8_t>(y1 - 1 - patch.y);
        std::uint8_t* out = canvas_.ptr<std::uint8_t>(cy) + target.x * channels;
        for (int k = 0; k < target.width; ++k) {
            const int a = firstColumn_[k];
            const int b = lastColumn_[k];
            for (int c = 0; c < channels; ++c) {
                const int sum = top[a + c] + top[b + c] + bottom[a + c] + bottom[b + c];
                out[k * channels + c] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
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
    show_(canvas_);
    lastShow_ = clock_();
    interval_ = std::max(kMinInterval, kCostFactor * (lastShow_ - showStart_));
    justShown_ = true;
    shownThisRun_ = true;
    pending_ = false;
}

}  // namespace vitralis
