#include "engine/compose_patchwork.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/band_drawing.h"
#include "engine/huge_pages.h"

namespace vitralis {

namespace {

cv::Mat AllocateOrRefuse(int rows, int cols, int type)
{
    try {
        // Not cleared: every pixel is written before anyone reads it.
        return cv::Mat(rows, cols, type);
    } catch (const cv::Exception&) {
    } catch (const std::bad_alloc&) {
    }
    throw PatchworkError(PatchworkError::Kind::ResultTooLarge, "the result cannot be allocated");
}

// Drawing threads asked for as 0: every core the machine reports.
int DrawingThreads(int threads)
{
    if (threads > 0) {
        return threads;
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

int BandsInFlight(int threads)
{
    // The band handed over and the one before it, which stays as it was until this one's call
    // returns, so that a sink may still be compressing it; and two the workers draw meanwhile,
    // so that a row's last chunks and the next row's first are drawn at once.
    return DrawingThreads(threads) >= 2 ? 4 : 2;
}

namespace {

// The one patch loop of every run. `bandFor(i)` gives the band that patch row i is
// drawn into, on any thread; `bandDone(band, i)` takes it back once the row is finished. The
// workers draw ahead, but the hooks see each patch only once it is drawn, in order.
template <typename BandDone>
void DrawPatches(const cv::Mat& source, const PatchworkGeometry& g, const ComposeHooks& hooks, int threads,
                 const BandDrawing::BandFor& bandFor, BandDone bandDone)
{
    // Every patch starts from the same resized copy, so one resize serves the whole run.
    cv::Mat tile;
    cv::resize(source, tile, cv::Size(g.patchWidth, g.patchHeight), 0, 0, cv::INTER_CUBIC);
    BandDrawing drawing(source, g, tile, threads, BandsInFlight(threads), bandFor);

    if (hooks.preview != nullptr) {
        hooks.preview->Begin(g, tile);
    }
    const int patchCount = g.patchCount;
    const int total = patchCount * patchCount;
    for (int i = 0; i < patchCount; ++i) {
        for (int j = 0; j < patchCount; ++j) {
            if (hooks.progress) {
                hooks.progress((i * patchCount + j) * 100 / total);
            }
            if (hooks.dispatchEvents) {
                hooks.dispatchEvents();
            }
            const PatchOffset& offset = drawing.Patch(i, j);
            if (hooks.preview != nullptr) {
                hooks.preview->PatchDone(i, j, offset);
            }
        }
        bandDone(drawing.Band(i), i);
        if (i > 0) {
            drawing.Release(i - 1);
        }
    }
    if (hooks.preview != nullptr) {
        hooks.preview->Finish();
    }
}

}  // namespace

std::uint64_t PatchworkPlan::ResultBytes() const
{
    return BandBytes() * static_cast<std::uint64_t>(geometry_.patchCount);
}

std::uint64_t PatchworkPlan::BandBytes() const
{
    return static_cast<std::uint64_t>(geometry_.resultWidth) *
           static_cast<std::uint64_t>(geometry_.patchHeight) *
           static_cast<std::uint64_t>(CV_ELEM_SIZE(sourceType_));
}

PatchworkPlan ValidatePatchwork(const cv::Mat& source, int patchCount)
{
    using Kind = PatchworkError::Kind;
    if (source.empty() || source.depth() != CV_8U || source.channels() > 4 || source.dims != 2) {
        throw PatchworkError(Kind::InvalidSource, "the source must be a non-empty 8-bit image");
    }
    if (patchCount < 1 || patchCount > kMaxPatchCountForEngine) {
        throw PatchworkError(Kind::InvalidCount, "the patch count must be from 1 to 4634");
    }
    const PatchworkGeometry g = ComputeGeometry(source.cols, source.rows, patchCount);
    if (g.patchHeight == 0) {
        throw PatchworkError(Kind::ZeroPatchHeight, "the source is more than 100 times wider than tall");
    }
    if (g.resultHeight > INT_MAX) {
        throw PatchworkError(Kind::ResultTooLarge, "the result is too tall to be addressed");
    }
    return PatchworkPlan(g, source.type());
}

namespace {

void CheckPlanFits(const cv::Mat& source, const PatchworkPlan& plan)
{
    const PatchworkGeometry& g = plan.geometry();
    if (source.cols != g.sourceWidth || source.rows != g.sourceHeight || source.type() != plan.sourceType()) {
        throw PatchworkError(PatchworkError::Kind::InvalidSource, "the plan was made for another source");
    }
}

}  // namespace

cv::Mat ComposePatchwork(const cv::Mat& source, const PatchworkPlan& plan, const ComposeHooks& hooks)
{
    CheckPlanFits(source, plan);
    const PatchworkGeometry& g = plan.geometry();
    cv::Mat result = AllocateOrRefuse(plan.resultHeight(), plan.resultWidth(), source.type());
    AdviseHugePages(result.data, result.total() * result.elemSize());
    // Each band is the result's own rows, so the bands need no copying.
    DrawPatches(
        source, g, hooks, DrawingThreads(hooks.threads),
        [&](int i) { return result.rowRange(i * g.patchHeight, (i + 1) * g.patchHeight); },
        [](const cv::Mat&, int) {});
    return result;
}

void DrawPatchworkBands(const cv::Mat& source, const PatchworkPlan& plan, const ComposeHooks& hooks,
                        BandSink& bands)
{
    CheckPlanFits(source, plan);
    const PatchworkGeometry& g = plan.geometry();
    // A few buffers serve every row: row i takes buffer i % count once row i - count has
    // been handed over.
    const int threads = DrawingThreads(hooks.threads);
    std::vector<cv::Mat> buffers;
    for (int b = 0; b < BandsInFlight(threads); ++b) {
        buffers.push_back(AllocateOrRefuse(g.patchHeight, plan.resultWidth(), source.type()));
    }
    DrawPatches(
        source, g, hooks, threads,
        [&](int i) { return buffers[static_cast<std::size_t>(i) % buffers.size()]; },
        [&](const cv::Mat& done, int i) { bands.BandDone(done, i); });
}

cv::Mat ComposePatchwork(const cv::Mat& source, int patchCount, const ComposeHooks& hooks)
{
    return ComposePatchwork(source, ValidatePatchwork(source, patchCount), hooks);
}

void DrawPatchworkBands(const cv::Mat& source, int patchCount, const ComposeHooks& hooks, BandSink& bands)
{
    DrawPatchworkBands(source, ValidatePatchwork(source, patchCount), hooks, bands);
}

}  // namespace vitralis
