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
        SpanOf(0, resultSize_.width, size.width, resultSize_.width, columnShares_);
    }
    band_.clear();
    bandTop_ = 0;
    bandRows_ = 0;
    bandPatchRow_ = -1;
    shownThisRun_ = false;
    pending_ = false;
    interval_ = kMinInterval;
    lastPatch_ = -1.0;
    patchGap_ = -1.0;
    justShown_ = false;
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

// The canvas pixels that the result pixels [from, from + length) touch along one axis, and
// how each of those result pixels divides between the canvas pixel it starts in and the
// next. The canvas is never larger than the result, so a result pixel covers at most two.
PreviewCanvas::Span PreviewCanvas::SpanOf(int from, int length, int canvasSize, int resultSize,
                                          std::vector<Share>& shares)
{
    shares.resize(static_cast<std::size_t>(length));
    // In units of 1 / resultSize of a canvas pixel, result pixel x covers [x, x + 1) * canvasSize.
    const std::int64_t first = static_cast<std::int64_t>(from) * canvasSize;
    const int firstPixel = static_cast<int>(first / resultSize);
    for (int k = 0; k < length; ++k) {
        const std::int64_t start = first + static_cast<std::int64_t>(k) * canvasSize;
        const int pixel = static_cast<int>(start / resultSize);
        const std::int64_t boundary = static_cast<std::int64_t>(pixel + 1) * resultSize;
        const std::int64_t inFirst = std::min<std::int64_t>(canvasSize, boundary - start);
        shares[k].pixel = pixel - firstPixel;
        shares[k].first = static_cast<float>(static_cast<double>(inFirst) / resultSize);
        shares[k].second = static_cast<float>(static_cast<double>(canvasSize - inFirst) / resultSize);
    }
    const std::int64_t end = static_cast<std::int64_t>(from + length) * canvasSize;
    return Span{firstPixel, static_cast<int>((end + resultSize - 1) / resultSize) - firstPixel};
}

void PreviewCanvas::DrawScaled(const cv::Mat& pixels, const cv::Rect& patch)
{
    // Each canvas pixel is the mean of the part of the result it covers, every result pixel
    // weighed by the share of it inside (the image library's area resampling). A patch adds
    // its share to the pixels it touches; those it shares with patches still to come hold
    // a partial sum until then, as if the rest of the result were black.
    const int channels = pixels.channels();
    const int canvasStride = canvas_.cols * channels;
    if (patch.y != bandPatchRow_) {
        StartBand(patch.y, SpanOf(patch.y, patch.height, canvas_.rows, resultSize_.height, rowShares_));
    }
    // Column shares were worked out for the whole width at the start; their pixels count
    // from the canvas's left edge.
    const Share* columnShares = columnShares_.data() + patch.x;
    const Share& lastColumn = columnShares[patch.width - 1];
    const int firstColumn = columnShares[0].pixel;
    const int columnCount = lastColumn.pixel + (lastColumn.second > 0.0f ? 1 : 0) - firstColumn + 1;

    // Down first, into one row of column sums per canvas row: rows of the result are
    // contiguous, so this pass over every pixel of the patch is plain vector arithmetic.
    // A result row wholly inside one canvas row weighs as much as every other such row, so
    // those rows are added up as integers and weighed once; only a row that straddles two
    // canvas rows is weighed on its own.
    const int rowLength = patch.width * channels;
    columnSums_.assign(static_cast<std::size_t>(bandRows_) * rowLength, 0.0f);
    // All zero between patches: every total is weighed, and cleared, before the patch ends.
    rowTotals_.resize(static_cast<std::size_t>(rowLength));
    int totalled = 0;  // rows in rowTotals_, all inside canvas row totalledRow
    int totalledRow = 0;
    float totalledWeight = 0.0f;
    const auto weighTotals = [&] {
        float* out = columnSums_.data() + static_cast<std::size_t>(totalledRow) * rowLength;
        std::uint16_t* totals = rowTotals_.data();
        for (int k = 0; k < rowLength; ++k) {
            out[k] += totalledWeight * static_cast<float>(totals[k]);
            totals[k] = 0;
        }
        totalled = 0;
    };
    for (int y = 0; y < patch.height; ++y) {
        const std::uint8_t* __restrict in = pixels.ptr<std::uint8_t>(y);
        const Share& share = rowShares_[y];
        if (share.second == 0.0f) {
            if (totalled > 0 && (share.pixel != totalledRow || totalled == kMaxTotalledRows)) {
                weighTotals();
            }
            totalledRow = share.pixel;
            totalledWeight = share.first;
            std::uint16_t* __restrict totals = rowTotals_.data();
            for (int k = 0; k < rowLength; ++k) {
                totals[k] = static_cast<std::uint16_t>(totals[k] + in[k]);
            }
            ++totalled;
            continue;
        }
        float* __restrict out = columnSums_.data() + static_cast<std::size_t>(share.pixel) * rowLength;
        const float first = share.first;
        for (int k = 0; k < rowLength; ++k) {
            out[k] += first * in[k];
        }
        out += rowLength;
        const float second = share.second;
        for (int k = 0; k < rowLength; ++k) {
            out[k] += second * in[k];
        }
    }
    if (totalled > 0) {
        weighTotals();
    }

    // Then across, into the band, and the touched pixels of the canvas from it.
    for (int r = 0; r < bandRows_; ++r) {
        const float* in = columnSums_.data() + static_cast<std::size_t>(r) * rowLength;
        float* sums = band_.data() + static_cast<std::size_t>(r) * canvasStride;
        for (int x = 0; x < patch.width; ++x) {
            const Share& share = columnShares[x];
            float* out = sums + share.pixel * channels;
            for (int c = 0; c < channels; ++c) {
                out[c] += share.first * in[x * channels + c];
            }
            if (share.second > 0.0f) {
                for (int c = 0; c < channels; ++c) {
                    out[channels + c] += share.second * in[x * channels + c];
                }
            }
        }
        const float* finished = sums + firstColumn * channels;
        std::uint8_t* shown = canvas_.ptr<std::uint8_t>(bandTop_ + r) + firstColumn * channels;
        for (int k = 0; k < columnCount * channels; ++k) {
            shown[k] = cv::saturate_cast<std::uint8_t>(finished[k]);
        }
    }
}

void PreviewCanvas::StartBand(int patchRow, const Span& rows)
{
    // Patches come row by row: the canvas rows the last patch row shares with this one keep
    // their sums, the others are done.
    const std::size_t stride = static_cast<std::size_t>(canvas_.cols) * canvas_.channels();
    const int keepFrom = std::max(rows.first, bandTop_);
    const int keepTo = std::min(rows.first + rows.count, bandTop_ + bandRows_);
    spareBand_.assign(static_cast<std::size_t>(rows.count) * stride, 0.0f);
    for (int row = keepFrom; row < keepTo; ++row) {
        std::copy_n(band_.data() + (row - bandTop_) * stride, stride,
                    spareBand_.data() + (row - rows.first) * stride);
    }
    band_.swap(spareBand_);
    bandTop_ = rows.first;
    bandRows_ = rows.count;
    bandPatchRow_ = patchRow;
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
