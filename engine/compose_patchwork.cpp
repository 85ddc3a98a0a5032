#include "engine/compose_patchwork.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <new>
#include <functional>
#include <thread>
#include <vector>

#include <pthread.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/band_drawing.h"
#include "engine/block_means.h"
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

// The rhythm of patch row i, on the calling thread: each patch's progress, then the dispatch,
// then its offset (`offsetOf(j)`, which may wait for the patch to be drawn) to the preview.
template <typename OffsetOf>
void PatchRowRhythm(const ComposeHooks& hooks, int i, int patchCount, OffsetOf offsetOf)
{
    const int total = patchCount * patchCount;
    for (int j = 0; j < patchCount; ++j) {
        if (hooks.progress) {
            hooks.progress((i * patchCount + j) * 100 / total);
        }
        if (hooks.dispatchEvents) {
            hooks.dispatchEvents();
        }
        const PatchOffset& offset = offsetOf(j);
        if (hooks.preview != nullptr) {
            hooks.preview->PatchDone(i, j, offset);
        }
    }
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

// A thread with a stack of a size that an address-space limit, which the run's memory was
// checked against, can spare: the sinks' frames are small, the largest a compression state of
// about 100 KiB where a writer lets whoever waits on it deflate.
class HandingThread {
public:
    static constexpr std::size_t kStackBytes = 1u << 20;

    // False when the system refuses the thread.
    bool Start(std::function<void()> body)
    {
        body_ = std::move(body);
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kStackBytes);
        started_ = pthread_create(&thread_, &attributes, &HandingThread::Run, this) == 0;
        pthread_attr_destroy(&attributes);
        return started_;
    }
    void Join()
    {
        if (started_) {
            pthread_join(thread_, nullptr);
            started_ = false;
        }
    }
    // Runs `rhythm` on the calling thread beside this one, then waits for this one. Should
    // `rhythm` throw, `stop` lets this one end first; a sink's error that this one kept in
    // `sinkError` is thrown once it has ended.
    template <typename Rhythm, typename Stop>
    void RunBeside(Rhythm rhythm, Stop stop, const std::exception_ptr& sinkError)
    {
        try {
            rhythm();
        } catch (...) {
            stop();
            Join();
            throw;
        }
        Join();
        if (sinkError) {
            std::rethrow_exception(sinkError);
        }
    }

private:
    static void* Run(void* self)
    {
        pthread_setname_np(pthread_self(), kHandingThreadName);
        static_cast<HandingThread*>(self)->body_();
        return nullptr;
    }

    std::function<void()> body_;
    pthread_t thread_{};
    bool started_ = false;
};

// The rhythm on the calling thread, each patch once it is drawn, in order; the bands go to the
// sink from a thread of their own as soon as they are drawn, so that what the rhythm's hooks
// do (a window's dispatch and refresh) never keeps a writer waiting for its next band, as long
// as they fall no more than BandDrawing::kOffsetRows rows behind. False when no thread could be
// had: the caller hands the bands itself.
template <typename BandDone>
bool HandBandsAside(BandDrawing& drawing, const PatchworkGeometry& g, const cv::Mat& tile,
                    const ComposeHooks& hooks, BandDone& bandDone)
{
    const int patchCount = g.patchCount;
    std::exception_ptr sinkError;
    std::atomic<bool> sinkFailed{false};
    HandingThread handing;
    const bool started = handing.Start([&] {
        for (int i = 0; i < patchCount && drawing.WaitRow(i); ++i) {
            if (!sinkFailed.load(std::memory_order_relaxed)) {
                try {
                    bandDone(drawing.Band(i), i);
                } catch (...) {
                    sinkError = std::current_exception();
                    sinkFailed.store(true, std::memory_order_release);
                }
            }
            // The sink has let go of the band before this one. A failed sink takes no more
            // bands; they still go back, so that the run ends.
            if (i > 0) {
                drawing.Release(i - 1);
            }
        }
    });
    if (!started) {
        return false;
    }
    if (hooks.preview != nullptr) {
        hooks.preview->Begin(g, tile);
    }
    handing.RunBeside(
        [&] {
            for (int i = 0; i < patchCount && !sinkFailed.load(std::memory_order_acquire); ++i) {
                PatchRowRhythm(hooks, i, patchCount,
                               [&](int j) -> const PatchOffset& { return drawing.Patch(i, j); });
                drawing.Passed(i);
            }
            if (sinkFailed.load(std::memory_order_acquire)) {
                drawing.Stop();
            } else if (hooks.preview != nullptr) {
                // Beside the sink's last bands.
                hooks.preview->Finish();
            }
        },
        [&] { drawing.Stop(); }, sinkError);
    return true;
}

// Every patch starts from the same resized copy, so one resize serves the whole run.
cv::Mat ResizedTile(const cv::Mat& source, const PatchworkGeometry& g)
{
    cv::Mat tile;
    cv::resize(source, tile, cv::Size(g.patchWidth, g.patchHeight), 0, 0, cv::INTER_CUBIC);
    return tile;
}

// The one patch loop of every run that draws. `bandFor(i)` gives the band that patch row i is
// drawn into, on any thread; `bandDone(band, i)` takes it back once the row is finished. The
// workers draw ahead, but the hooks see each patch only once it is drawn, in order.
template <typename BandDone>
void DrawPatches(const cv::Mat& source, const PatchworkGeometry& g, const ComposeHooks& hooks, int threads,
                 const BandDrawing::BandFor& bandFor, BandDone bandDone)
{
    const cv::Mat tile = ResizedTile(source, g);
    BandDrawing drawing(source, g, tile, threads, BandsInFlight(threads), bandFor);
    if (drawing.workers() > 0 && HandBandsAside(drawing, g, tile, hooks, bandDone)) {
        return;
    }

    // One thread, as it always drew: each patch after its progress and dispatch, each band
    // handed on after its row's last patch.
    if (hooks.preview != nullptr) {
        hooks.preview->Begin(g, tile);
    }
    const int patchCount = g.patchCount;
    for (int i = 0; i < patchCount; ++i) {
        PatchRowRhythm(hooks, i, patchCount,
                       [&](int j) -> const PatchOffset& { return drawing.Patch(i, j); });
        drawing.Passed(i);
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

namespace {

// The rows a run keeps when it hands them aside: those a sink may still read, the one it is
// handed, and those the rows' thread may open ahead of the rhythm. A window's first showing of
// its preview holds the rhythm for 20 to 40 ms, ten to twenty rows at N = 300, and with a few
// only the writer waited for it; each row kept is under 200 bytes a patch.
constexpr std::size_t kRowsKeptAside = PatchRowsSink::kRowsHeld + 32;

// What HandBandsAside does for rows: the rhythm on the calling thread, while a thread of the
// run's own opens each row and hands it to the sink as soon as it may, so that what the hooks
// do (a window's dispatch and refresh) never keeps the writer waiting. False when no thread
// could be had: the caller hands the rows itself.
bool HandRowsAside(std::vector<PatchRows>& rows, BlockMeans& means, const cv::Scalar& globalMean,
                   const PatchworkGeometry& g, const cv::Mat& tile, const ComposeHooks& hooks,
                   PatchRowsSink& sink)
{
    const int patchCount = g.patchCount;
    const int kept = static_cast<int>(rows.size());
    std::mutex mutex;
    std::condition_variable changed;
    int opened = -1;  // the last row whose offsets the rhythm may read
    int passed = -1;  // the last row the rhythm is done with
    bool stopped = false;
    std::exception_ptr sinkError;
    const auto stop = [&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        changed.notify_all();
    };
    HandingThread handing;
    const bool started = handing.Start([&] {
        for (int i = 0; i < patchCount; ++i) {
            {
                // Row i takes the place of row i - kept, which the sink was done with once its
                // call for row i - 1 returned, and the rhythm once past it.
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stopped || passed >= i - kept; });
                if (stopped) {
                    return;
                }
            }
            PatchRows& row = rows[static_cast<std::size_t>(i % kept)];
            means.ComputeRow(i);
            row.Open(i, means, globalMean);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                opened = i;
            }
            changed.notify_all();
            try {
                sink.RowsDone(row);
            } catch (...) {
                sinkError = std::current_exception();
                stop();
                return;
            }
        }
    });
    if (!started) {
        return false;
    }
    handing.RunBeside(
        [&] {
            if (hooks.preview != nullptr) {
                hooks.preview->Begin(g, tile);
            }
            bool ended = false;
            for (int i = 0; i < patchCount && !ended; ++i) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return stopped || opened >= i; });
                    ended = stopped;
                }
                if (ended) {
                    break;
                }
                const PatchRows& row = rows[static_cast<std::size_t>(i % kept)];
                PatchRowRhythm(hooks, i, patchCount,
                               [&](int j) -> const PatchOffset& { return row.Offset(j); });
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    passed = i;
                }
                changed.notify_all();
            }
            if (!ended && hooks.preview != nullptr) {
                // Beside the sink's last rows.
                hooks.preview->Finish();
            }
        },
        stop, sinkError);
    return true;
}

}  // namespace

void HandPatchworkRows(const cv::Mat& source, const PatchworkPlan& plan, const ComposeHooks& hooks,
                       PatchRowsSink& sink)
{
    CheckPlanFits(source, plan);
    const PatchworkGeometry& g = plan.geometry();
    const cv::Mat tile = ResizedTile(source, g);
    BlockMeans means(source, g);
    const cv::Scalar globalMean = cv::mean(source);
    const bool aside = DrawingThreads(hooks.threads) >= 2;
    // Row i's offsets are kept until row i + kRowsHeld's call has returned, and aside until the
    // rhythm is past it too.
    std::vector<PatchRows> rows(aside ? kRowsKeptAside : PatchRowsSink::kRowsHeld + 1, PatchRows(tile, g));
    if (aside && HandRowsAside(rows, means, globalMean, g, tile, hooks, sink)) {
        return;
    }

    // One thread: each row handed on after its last patch, between the rows' hooks.
    if (hooks.preview != nullptr) {
        hooks.preview->Begin(g, tile);
    }
    const int patchCount = g.patchCount;
    for (int i = 0; i < patchCount; ++i) {
        PatchRows& row = rows[static_cast<std::size_t>(i) % rows.size()];
        means.ComputeRow(i);
        row.Open(i, means, globalMean);
        PatchRowRhythm(hooks, i, patchCount, [&](int j) -> const PatchOffset& { return row.Offset(j); });
        sink.RowsDone(row);
    }
    if (hooks.preview != nullptr) {
        hooks.preview->Finish();
    }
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
