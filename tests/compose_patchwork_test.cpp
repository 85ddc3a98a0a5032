#include "engine/compose_patchwork.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/band_drawing.h"
#include "engine/block_means.h"
#include "engine/offset_tile.h"
#include "engine/patch_rows.h"
#include "platform/memory_budget.h"
#include "tests/address_space_limit.h"
#include "tests/literal_patchwork.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Every heap allocation of this test program goes through these and is counted, so a test
// can tell whether the patch loop allocates. They forward to the C library's own functions.
// Not under AddressSanitizer or ThreadSanitizer, which replace the same functions themselves.
#define VITRALIS_COUNTS_ALLOCATIONS 1
namespace {
// Counted on the test's thread and on the engine's drawing workers and band handing thread,
// which name themselves; not on the image library's threads, which set themselves up whenever
// they get to run.
std::atomic<long> heapAllocations{0};
void CountAllocation()
{
    char name[16] = {};
    if (gettid() == getpid() ||
        (prctl(PR_GET_NAME, name) == 0 && (std::strcmp(name, vitralis::kDrawingThreadName) == 0 ||
                                           std::strcmp(name, vitralis::kHandingThreadName) == 0))) {
        heapAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* data, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) noexcept
{
    CountAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept
{
    CountAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* data, std::size_t size) noexcept
{
    CountAllocation();
    return __libc_realloc(data, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    CountAllocation();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    CountAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** data, std::size_t alignment, std::size_t size) noexcept
{
    CountAllocation();
    *data = __libc_memalign(alignment, size);
    return *data != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace vitralis {
namespace {

using testing::AddressSpaceLimit;

// Runs the image library's operations on the calling thread for one scope. Its workers start
// when first woken and each maps a heap of its own whenever it gets to run, which would move
// the mapped size under an address-space limit just set; without them only the engine's own
// mappings count.
class WithoutLibraryThreads {
public:
    WithoutLibraryThreads() : saved_(cv::getNumThreads()) { cv::setNumThreads(0); }
    ~WithoutLibraryThreads() { cv::setNumThreads(saved_); }
    WithoutLibraryThreads(const WithoutLibraryThreads&) = delete;
    WithoutLibraryThreads& operator=(const WithoutLibraryThreads&) = delete;

private:
    int saved_;
};

struct CollectingNothing : BandSink {
    void BandDone(const cv::Mat&, int) override { ++seen; }
    int seen = 0;
};

// Deterministic noise with some structure, so resizing and block means are not trivial.
cv::Mat NoisyImage(int w, int h, int type = CV_8UC3, unsigned seed = 1)
{
    cv::Mat image(h, w, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(3, 3), 0);
    return image;
}

cv::Mat DarkCorner()
{
    cv::Mat image(48, 64, CV_8UC3, cv::Scalar(200, 180, 160));
    image(cv::Rect(0, 0, 16, 12)).setTo(cv::Scalar(0, 0, 0));
    image.at<cv::Vec3b>(30, 30) = cv::Vec3b(3, 250, 7);
    return image;
}

cv::Mat BrightBlock()
{
    cv::Mat image = NoisyImage(60, 40) / 6;
    image(cv::Rect(40, 20, 20, 20)).setTo(cv::Scalar(255, 255, 255));
    return image;
}

struct Case {
    std::string name;
    cv::Mat source;
    int n;
};

std::vector<Case> Cases()
{
    return {
        {"640x480 N=30 (blocks overlap)", NoisyImage(640, 480), 30},
        {"300x200 N=10 (blocks tile)", NoisyImage(300, 200), 10},
        {"101x57 N=10", NoisyImage(101, 57), 10},
        {"20x15 N=30 (N larger than W and H)", NoisyImage(20, 15), 30},
        {"N=1", NoisyImage(80, 60), 1},
        {"uniform", cv::Mat(30, 40, CV_8UC3, cv::Scalar(10, 128, 250)), 7},
        {"dark corner clips at 0", DarkCorner(), 8},
        {"bright block clips at 255", BrightBlock(), 6},
        {"tall 30x400", NoisyImage(30, 400), 5},
        {"one pixel", NoisyImage(1, 1), 3},
        {"grey, one channel", NoisyImage(50, 40, CV_8UC1), 9},
        {"two channels", NoisyImage(50, 40, CV_8UC2), 9},
        {"four channels", NoisyImage(50, 40, CV_8UC4), 9},
        {"100x1 (patch height 1)", NoisyImage(100, 1), 4},
    };
}

// Drawn on the calling thread alone, on a few workers, and on more workers than patches in
// a row.
const int kDrawingThreads[] = {1, 3, 16};

TEST(ComposePatchwork, BitIdenticalToTheLiteralAlgorithm)
{
    for (const Case& c : Cases()) {
        const cv::Mat before = c.source.clone();
        const cv::Mat expected = testing::LiteralPatchwork(c.source, c.n);
        for (const int threads : kDrawingThreads) {
            SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads");
            ComposeHooks hooks;
            hooks.threads = threads;
            const cv::Mat actual = ComposePatchwork(c.source, c.n, hooks);
            ASSERT_EQ(actual.size(), expected.size());
            ASSERT_EQ(actual.type(), c.source.type());
            EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0);
            EXPECT_EQ(cv::norm(c.source, before, cv::NORM_INF), 0.0) << "the source was modified";
        }
    }
}

TEST(ComposePatchwork, SourceRegionIsHonoured)
{
    const cv::Mat big = NoisyImage(120, 90);
    const cv::Mat view = big(cv::Rect(7, 5, 64, 48));
    EXPECT_EQ(cv::norm(ComposePatchwork(view, 11), ComposePatchwork(view.clone(), 11), cv::NORM_INF), 0.0);
}

TEST(ComposePatchwork, OneCountIsThePlainResize)
{
    const cv::Mat source = NoisyImage(80, 60);
    cv::Mat resized;
    cv::resize(source, resized, cv::Size(100, 75), 0, 0, cv::INTER_CUBIC);
    EXPECT_EQ(cv::norm(ComposePatchwork(source, 1), resized, cv::NORM_INF), 0.0);
}

// Without saturation the sums would wrap: dark pixels pushed below 0 would come back bright.
TEST(ComposePatchwork, ClipsAtBothEnds)
{
    const struct {
        const char* name;
        cv::Mat source;
        int n;
        cv::Rect patch;
        bool darker;
    } cases[] = {
        {"dark corner", DarkCorner(), 8, cv::Rect(0, 0, 100, 75), true},
        {"bright block", BrightBlock(), 6, cv::Rect(500, 5 * 66, 100, 66), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat tile;
        cv::resize(c.source, tile, c.patch.size(), 0, 0, cv::INTER_CUBIC);
        const cv::Mat patch = ComposePatchwork(c.source, c.n)(c.patch);
        const cv::Scalar shift = cv::mean(patch) - cv::mean(tile);
        double lo = 0;
        double hi = 0;
        cv::minMaxLoc(patch.reshape(1), &lo, &hi);
        if (c.darker) {
            EXPECT_LT(shift[0], -100);
            EXPECT_EQ(lo, 0);
            EXPECT_LE(hi, 255 + shift[0] + 1);
        } else {
            EXPECT_GT(shift[0], 100);
            EXPECT_EQ(hi, 255);
            EXPECT_GE(lo, shift[0] - 1);
        }
    }
}

class RecordingPreview : public PreviewSink {
public:
    explicit RecordingPreview(std::vector<std::string>& log) : log_(log) {}
    void Begin(const PatchworkGeometry& g, const cv::Mat&) override
    {
        geometry_ = g;
        log_.push_back("begin " + std::to_string(g.resultWidth) + "x" + std::to_string(g.resultHeight) +
                       " N=" + std::to_string(g.patchCount));
    }
    void PatchDone(int row, int column, const PatchOffset&) override
    {
        const cv::Rect patch = PatchRect(geometry_, row, column);
        log_.push_back("patch " + std::to_string(patch.x) + "," + std::to_string(patch.y));
    }
    void Finish() override { log_.push_back("finish"); }

private:
    std::vector<std::string>& log_;
    PatchworkGeometry geometry_;
};

// Hooks that log every progress report and event dispatch to `log`, with `preview` on
// `threads` threads.
ComposeHooks LoggingHooks(std::vector<std::string>& log, PreviewSink& preview, int threads)
{
    ComposeHooks hooks;
    hooks.progress = [&log](int position) { log.push_back("progress " + std::to_string(position)); };
    hooks.dispatchEvents = [&log] { log.push_back("dispatch"); };
    hooks.preview = &preview;
    hooks.threads = threads;
    return hooks;
}

TEST(ComposePatchwork, HooksRunOncePerPatchInOrder)
{
    std::vector<std::string> expected{"begin 300x225 N=3"};
    const int positions[] = {0, 11, 22, 33, 44, 55, 66, 77, 88};
    for (int k = 0; k < 9; ++k) {
        expected.push_back("progress " + std::to_string(positions[k]));
        expected.push_back("dispatch");
        expected.push_back("patch " + std::to_string(k % 3 * 100) + "," + std::to_string(k / 3 * 75));
    }
    expected.push_back("finish");
    for (const int threads : kDrawingThreads) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<std::string> log;
        RecordingPreview preview(log);
        ComposePatchwork(NoisyImage(40, 30), 3, LoggingHooks(log, preview, threads));
        EXPECT_EQ(log, expected);
    }
}

TEST(ComposePatchwork, ProgressAtThirtyRisesEveryNinePatches)
{
    std::vector<int> positions;
    ComposeHooks hooks;
    hooks.progress = [&](int position) { positions.push_back(position); };
    ComposePatchwork(NoisyImage(40, 30), 30, hooks);
    ASSERT_EQ(positions.size(), 900u);
    for (size_t k = 0; k < positions.size(); ++k) {
        ASSERT_EQ(positions[k], static_cast<int>(k / 9)) << "patch " << k;
    }
}

TEST(ComposePatchwork, RefusesRunsThatCannotBeDone)
{
    using Kind = PatchworkError::Kind;
    const struct {
        const char* name;
        cv::Mat source;
        int n;
        Kind kind;
    } refusals[] = {
        {"patch height 0", NoisyImage(1000, 5), 3, Kind::ZeroPatchHeight},
        {"count 0", NoisyImage(10, 10), 0, Kind::InvalidCount},
        {"negative count", NoisyImage(10, 10), -4, Kind::InvalidCount},
        {"count whose progress would overflow", NoisyImage(10, 10), kMaxPatchCountForEngine + 1,
         Kind::InvalidCount},
        {"empty source", cv::Mat(), 3, Kind::InvalidSource},
        {"16-bit source", cv::Mat(10, 10, CV_16UC3, cv::Scalar::all(1)), 3, Kind::InvalidSource},
        // 1000 x 3 000 000 = 3e9 rows: more than a picture's height can address.
        {"result too tall to address", NoisyImage(1, 30000), 1000, Kind::ResultTooLarge},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        bool called = false;
        ComposeHooks hooks;
        hooks.progress = [&](int) { called = true; };
        try {
            ComposePatchwork(r.source, r.n, hooks);
            ADD_FAILURE() << "no refusal";
        } catch (const PatchworkError& error) {
            EXPECT_EQ(error.kind(), r.kind);
        }
        EXPECT_FALSE(called) << "a refused run must not start";
    }
}

// A plan is its own source's: one made for a picture of another size or type is refused
// before anything is allocated, since its rectangles would fall outside the source.
TEST(ComposePatchwork, RefusesAPlanMadeForAnotherSource)
{
    const PatchworkPlan plan = ValidatePatchwork(NoisyImage(40, 30), 5);
    const struct {
        const char* name;
        cv::Mat source;
    } others[] = {
        {"wider", NoisyImage(41, 30)},
        {"taller", NoisyImage(40, 31)},
        {"grey", NoisyImage(40, 30, CV_8UC1)},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        CollectingNothing bands;
        for (const bool whole : {true, false}) {
            try {
                if (whole) {
                    ComposePatchwork(other.source, plan);
                } else {
                    DrawPatchworkBands(other.source, plan, {}, bands);
                }
                ADD_FAILURE() << "no refusal";
            } catch (const PatchworkError& error) {
                EXPECT_EQ(error.kind(), PatchworkError::Kind::InvalidSource);
            }
        }
        EXPECT_EQ(bands.seen, 0);
    }
}

// Under `ulimit -v` the budget is what the limit leaves beside what is mapped already, and a
// run keeps room for what it needs beside the result, so it is refused before it starts
// rather than failing in the encoder or the preview.
TEST(ComposePatchwork, AddressSpaceLimitLeavesRoomBesideTheResult)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers map terabytes of shadow that an address-space limit would count";
#endif
    const WithoutLibraryThreads sequential;
    const cv::Mat source = NoisyImage(64, 48);
    const int n = 40;  // 4000 x 3000, 36 MB
    const std::uint64_t resultBytes = 4000ull * 3000 * 3;
    const struct {
        const char* name;
        std::uint64_t unmapped;
        bool accepted;
    } rows[] = {
        {"the result fits, the room beside it does not", resultBytes + (16 << 20), false},
        {"the result and the room beside it fit", resultBytes + kRunReserveBytes + (256 << 20), true},
    };
    // Stands for what a real process has mapped already: libraries, a window, thread stacks.
    const std::size_t reservedBytes = std::size_t{1} << 30;
    void* reserved =
        mmap(nullptr, reservedBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bool accepted = false;
        bool composed = false;
        {
            AddressSpaceLimit limit(MappedBytes() + row.unmapped);
            ASSERT_TRUE(limit.set());
            const PatchworkPlan plan = ValidatePatchwork(source, n);
            EXPECT_EQ(plan.ResultBytes(), resultBytes);
            accepted = ResultFitsInMemory(plan.ResultBytes());
            if (accepted) {
                composed = ComposePatchwork(source, plan).rows == 3000;
            }
        }
        EXPECT_EQ(accepted, row.accepted);
        EXPECT_EQ(composed, row.accepted);
    }
    munmap(reserved, reservedBytes);
}

#if defined(VITRALIS_COUNTS_ALLOCATIONS)
// Counts the allocations every thread makes from the first patch to the last.
class AllocationCountingPreview : public PreviewSink {
public:
    void Begin(const PatchworkGeometry&, const cv::Mat&) override { atBegin_ = heapAllocations; }
    void PatchDone(int, int, const PatchOffset&) override {}
    void Finish() override { duringRun = heapAllocations - atBegin_; }

    long duringRun = -1;

private:
    long atBegin_ = 0;
};
#endif

// The patch loop allocates nothing: a run's memory is the result and a few buffers sized
// before the first patch.
TEST(ComposePatchwork, AllocatesNothingPerPatch)
{
#if !defined(VITRALIS_COUNTS_ALLOCATIONS)
    GTEST_SKIP() << "allocations are counted only without AddressSanitizer";
#else
    const struct {
        const char* name;
        cv::Mat source;
        int n;
        int threads;
    } rows[] = {
        {"colour, N=30, one thread", NoisyImage(64, 48), 30, 1},
        {"colour, N=30, four threads", NoisyImage(64, 48), 30, 4},
        {"grey, N=7", NoisyImage(50, 40, CV_8UC1), 7, 3},
        {"four channels, N=12", NoisyImage(50, 40, CV_8UC4), 12, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AllocationCountingPreview preview;
        int lastPosition = -1;
        ComposeHooks hooks;
        hooks.progress = [&](int position) { lastPosition = position; };
        hooks.dispatchEvents = [] {};
        hooks.preview = &preview;
        hooks.threads = row.threads;
        ComposePatchwork(row.source, row.n, hooks);
        EXPECT_EQ(preview.duringRun, 0);
        EXPECT_GE(lastPosition, 0);

        struct Discarding : BandSink {
            void BandDone(const cv::Mat&, int) override {}
        } discarding;
        DrawPatchworkBands(row.source, row.n, hooks, discarding);
        EXPECT_EQ(preview.duringRun, 0) << "drawn in bands";
    }
#endif
}

// Keeps a copy of every band it is handed, and logs when each came.
class CollectingBands : public BandSink {
public:
    explicit CollectingBands(std::vector<std::string>* log = nullptr) : log_(log) {}
    void BandDone(const cv::Mat& band, int row) override
    {
        rows.push_back(row);
        bands.push_back(band.clone());
        if (log_ != nullptr) {
            log_->push_back("band " + std::to_string(row));
        }
    }
    cv::Mat Joined() const
    {
        cv::Mat joined;
        cv::vconcat(bands, joined);
        return joined;
    }

    std::vector<int> rows;
    std::vector<cv::Mat> bands;

private:
    std::vector<std::string>* log_;
};

TEST(DrawPatchworkBands, BandsPutTogetherAreTheComposedResult)
{
    for (const Case& c : Cases()) {
        const cv::Mat expected = ComposePatchwork(c.source, c.n);
        for (const int threads : kDrawingThreads) {
            SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads");
            CollectingBands bands;
            ComposeHooks hooks;
            hooks.threads = threads;
            DrawPatchworkBands(c.source, c.n, hooks, bands);
            ASSERT_EQ(bands.rows.size(), static_cast<std::size_t>(c.n));
            for (int i = 0; i < c.n; ++i) {
                ASSERT_EQ(bands.rows[i], i);
                ASSERT_EQ(bands.bands[i].size(), cv::Size(expected.cols, expected.rows / c.n));
                ASSERT_EQ(bands.bands[i].type(), expected.type());
            }
            EXPECT_EQ(cv::norm(bands.Joined(), expected, cv::NORM_INF), 0.0);
        }
    }
}

// While the sink holds a band, and until its next call returns, the drawing never writes into
// it: at the end of the next slow call it is the same as when it was handed over.
TEST(DrawPatchworkBands, ABandStaysStillUntilTheNextOneIsTaken)
{
    struct Slow : BandSink {
        void BandDone(const cv::Mat& band, int) override
        {
            const cv::Mat atStart = band.clone();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            changed += cv::norm(band, atStart, cv::NORM_INF) != 0.0 ? 1 : 0;
            if (!before.empty()) {
                changed += cv::norm(before, bands.back(), cv::NORM_INF) != 0.0 ? 1 : 0;
            }
            before = band;
            bands.push_back(atStart);
        }
        int changed = 0;
        cv::Mat before;
        std::vector<cv::Mat> bands;
    };
    const cv::Mat source = NoisyImage(64, 48);
    for (const int threads : kDrawingThreads) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Slow slow;
        ComposeHooks hooks;
        hooks.threads = threads;
        DrawPatchworkBands(source, 12, hooks, slow);
        EXPECT_EQ(slow.changed, 0);
        cv::Mat joined;
        cv::vconcat(slow.bands, joined);
        EXPECT_EQ(cv::norm(joined, testing::LiteralPatchwork(source, 12), cv::NORM_INF), 0.0);
    }
}

// On one thread a band is handed over once its last patch has been previewed, before the next
// row's first progress report, as a run always went.
TEST(DrawPatchworkBands, OnOneThreadBandsComeBetweenTheRowsHooks)
{
    std::vector<std::string> log;
    RecordingPreview preview(log);
    CollectingBands bands(&log);
    DrawPatchworkBands(NoisyImage(40, 30), 2, LoggingHooks(log, preview, 1), bands);

    const std::vector<std::string> expected{"begin 200x150 N=2", "progress 0",   "dispatch",    "patch 0,0",
                                            "progress 25",       "dispatch",     "patch 100,0", "band 0",
                                            "progress 50",       "dispatch",     "patch 0,75",  "progress 75",
                                            "dispatch",          "patch 100,75", "band 1",      "finish"};
    EXPECT_EQ(log, expected);
}

// With workers the bands go to the sink from a thread of their own as soon as they are drawn:
// hooks held up at the first patch, as a window showing its preview for the first time holds
// them, do not hold the bands back, up to the rows of offsets the drawing keeps for them, and
// still see every patch once, in order.
TEST(DrawPatchworkBands, HooksHeldUpDoNotHoldTheBandsBack)
{
    struct Waited : BandSink {
        void BandDone(const cv::Mat& band, int row) override
        {
            const std::lock_guard<std::mutex> lock(mutex);
            rows.push_back(row);
            bands.push_back(band.clone());
            handed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable handed;
        std::vector<int> rows;
        std::vector<cv::Mat> bands;
    };
    const cv::Mat source = NoisyImage(100, 10);  // patches of 100 x 10
    const struct {
        int n;
        int bandsWhileHeld;
    } rows[] = {
        {12, 12},                        // every band
        {80, BandDrawing::kOffsetRows},  // as many as there are rows of offsets
    };
    for (const auto& row : rows) {
        for (const int threads : {3, 16}) {
            SCOPED_TRACE("N = " + std::to_string(row.n) + ", " + std::to_string(threads) + " threads");
            const int n = row.n;
            Waited sink;
            std::vector<std::string> log;
            RecordingPreview preview(log);
            bool bandsCame = false;
            ComposeHooks hooks = LoggingHooks(log, preview, threads);
            hooks.dispatchEvents = [&] {
                if (log.size() == 2) {
                    std::unique_lock<std::mutex> lock(sink.mutex);
                    bandsCame = sink.handed.wait_for(lock, std::chrono::seconds(20), [&] {
                        return static_cast<int>(sink.rows.size()) >= row.bandsWhileHeld;
                    });
                }
                log.push_back("dispatch");
            };
            DrawPatchworkBands(source, n, hooks, sink);

            EXPECT_TRUE(bandsCame);
            std::vector<std::string> expected{"begin " + std::to_string(n * 100) + "x" +
                                              std::to_string(n * 10) + " N=" + std::to_string(n)};
            for (int k = 0; k < n * n; ++k) {
                expected.push_back("progress " + std::to_string(k * 100 / (n * n)));
                expected.push_back("dispatch");
                expected.push_back("patch " + std::to_string(k % n * 100) + "," + std::to_string(k / n * 10));
            }
            expected.push_back("finish");
            EXPECT_EQ(log, expected);
            std::vector<int> inOrder(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                inOrder[static_cast<std::size_t>(i)] = i;
            }
            EXPECT_EQ(sink.rows, inOrder);
            cv::Mat joined;
            cv::vconcat(sink.bands, joined);
            EXPECT_EQ(cv::norm(joined, testing::LiteralPatchwork(source, n), cv::NORM_INF), 0.0);
        }
    }
}

// Whatever throws, the sink or a hook, ends the run with its exception, on one thread and with
// workers, and a failed sink is handed no more bands.
TEST(DrawPatchworkBands, AnExceptionFromTheSinkOrAHookEndsTheRun)
{
    struct Throwing : BandSink {
        explicit Throwing(int throwAt) : at(throwAt) {}
        void BandDone(const cv::Mat&, int row) override
        {
            rows.push_back(row);
            if (row == at) {
                throw std::runtime_error("sink");
            }
        }
        int at;
        std::vector<int> rows;
    };
    struct ThrowingPreview : PreviewSink {
        explicit ThrowingPreview(int throwAt) : at(throwAt) {}
        void Begin(const PatchworkGeometry&, const cv::Mat&) override {}
        void PatchDone(int row, int column, const PatchOffset&) override
        {
            if (row * 10 + column == at) {
                throw std::runtime_error("preview");
            }
        }
        void Finish() override {}
        int at;
    };
    const struct {
        const char* name;
        int sinkAt;      // the band whose call throws
        int progressAt;  // the patch whose progress report throws
        int previewAt;   // the patch whose preview throws
    } rows[] = {
        {"sink", 2, -1, -1},
        {"progress", -1, 37, -1},
        {"preview", -1, -1, 0},
        {"preview", -1, -1, 99},
    };
    for (const auto& row : rows) {
        for (const int threads : kDrawingThreads) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(threads) + " threads");
            Throwing sink(row.sinkAt);
            ThrowingPreview preview(row.previewAt);
            int patch = 0;
            ComposeHooks hooks;
            hooks.progress = [&](int) {
                if (patch++ == row.progressAt) {
                    throw std::runtime_error("progress");
                }
            };
            hooks.preview = &preview;
            hooks.threads = threads;
            try {
                DrawPatchworkBands(NoisyImage(64, 48), 10, hooks, sink);
                ADD_FAILURE() << "the run ended as if nothing had thrown";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), row.name);
            }
            if (row.sinkAt >= 0) {
                EXPECT_EQ(sink.rows, (std::vector<int>{0, 1, 2}));
            }
        }
    }
}

// A run drawn in bands needs the memory of a few bands: under an address-space limit far below
// the result's size it still runs, where the whole result is refused.
TEST(DrawPatchworkBands, NeedsMemoryForOneBandOnly)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers map terabytes of shadow that an address-space limit would count";
#endif
    const WithoutLibraryThreads sequential;
    const cv::Mat source = NoisyImage(64, 48);
    const int n = 200;  // 20000 x 15000: 900 MB whole, 4.5 MB a band
    int bandsSeen = 0;
    bool wholeRefused = false;
    {
        AddressSpaceLimit limit(MappedBytes() + (256u << 20));
        ASSERT_TRUE(limit.set());
        const PatchworkPlan plan = ValidatePatchwork(source, n);
        wholeRefused = !ResultFitsInMemory(plan.ResultBytes());
        EXPECT_TRUE(ResultFitsInMemory(plan.BandBytes()));
        struct Counting : BandSink {
            int* seen;
            explicit Counting(int* s) : seen(s) {}
            void BandDone(const cv::Mat& band, int row) override
            {
                if (band.rows == 75 && band.cols == 20000 && row == *seen) {
                    ++*seen;
                }
            }
        } counting(&bandsSeen);
        DrawPatchworkBands(source, plan, {}, counting);
        // A caller that composes the whole result regardless is refused, not crashed.
        try {
            ComposePatchwork(source, plan);
            ADD_FAILURE() << "the whole result was allocated under the limit";
        } catch (const PatchworkError& error) {
            EXPECT_EQ(error.kind(), PatchworkError::Kind::ResultTooLarge);
        }
    }
    EXPECT_TRUE(wholeRefused);
    EXPECT_EQ(bandsSeen, n);
}

// The rows of a run as HandPatchworkRows gives them, each made in pieces of every length around
// a vector step and a patch's edge, put together into the result.
class MakingRows : public PatchRowsSink {
public:
    explicit MakingRows(std::vector<std::string>* log = nullptr) : log_(log) {}
    void RowsDone(const PatchRows& rows) override
    {
        if (log_ != nullptr) {
            log_->push_back("band " + std::to_string(rows.row()));
        }
        order.push_back(rows.row());
        bands.push_back(Made(rows));
        // The rows before stay as they were handed over until this call returns.
        for (const PatchRows* kept : kept_) {
            if (kept != nullptr &&
                cv::norm(Made(*kept), bands[static_cast<std::size_t>(kept->row())], cv::NORM_INF) != 0.0) {
                ++changed;
            }
        }
        std::rotate(kept_.begin(), kept_.begin() + 1, kept_.end());
        kept_.back() = &rows;
    }
    cv::Mat Joined() const
    {
        cv::Mat joined;
        cv::vconcat(bands, joined);
        return joined;
    }

    cv::Size size;
    int type = CV_8UC3;
    std::vector<int> order;
    std::vector<cv::Mat> bands;
    int changed = 0;

private:
    cv::Mat Made(const PatchRows& rows) const
    {
        static const int kPieces[] = {1, 2, 5, 7, 15, 16, 17, 33, 100, 101, 250};
        cv::Mat band(size, type, cv::Scalar::all(0));
        std::size_t piece = 0;
        for (int y = 0; y < band.rows; ++y) {
            for (int x = 0; x < band.cols;) {
                const int count = std::min(kPieces[piece++ % std::size(kPieces)], band.cols - x);
                rows.Fill(y, x, count, band.ptr(y) + x * band.elemSize());
                x += count;
            }
        }
        return band;
    }

    std::vector<std::string>* log_;
    std::array<const PatchRows*, PatchRowsSink::kRowsHeld> kept_{};
};

TEST(HandPatchworkRows, RowsMadeInAnyPiecesAreTheLiteralResult)
{
    for (const Case& c : Cases()) {
        const cv::Mat expected = testing::LiteralPatchwork(c.source, c.n);
        for (const int threads : kDrawingThreads) {
            SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads");
            MakingRows rows;
            rows.size = cv::Size(expected.cols, expected.rows / c.n);
            rows.type = expected.type();
            ComposeHooks hooks;
            hooks.threads = threads;
            HandPatchworkRows(c.source, ValidatePatchwork(c.source, c.n), hooks, rows);
            std::vector<int> order(static_cast<std::size_t>(c.n));
            std::iota(order.begin(), order.end(), 0);
            EXPECT_EQ(rows.order, order);
            EXPECT_EQ(rows.changed, 0);
            EXPECT_EQ(cv::norm(rows.Joined(), expected, cv::NORM_INF), 0.0);
        }
    }
}

// Every offset from -255 to 255 on every channel, from the darkest tile to the brightest: the
// sums clamp at both ends exactly as the patches are drawn.
TEST(HandPatchworkRows, MadePixelsClampAsDrawnOnes)
{
    cv::Mat tile(1, kPatchWidth, CV_8UC3);
    for (int x = 0; x < tile.cols; ++x) {
        tile.at<cv::Vec3b>(0, x) =
            cv::Vec3b(static_cast<uchar>(x * 255 / 99), static_cast<uchar>(255 - x * 255 / 99),
                      static_cast<uchar>(x * 37 % 256));
    }
    const PatchworkGeometry g = ComputeGeometry(100, 1, 1);
    PatchRows rows(tile, g);
    OffsetTile drawn(tile);
    for (int value = -255; value <= 255; value += 5) {
        SCOPED_TRACE(value);
        // A source whose one block is `value` off the mean of a source of 0s and 255s.
        cv::Mat source(1, 100, CV_8UC3, cv::Scalar::all(0));
        const int lit = (value + 255) * 100 / 510;
        source.colRange(0, lit).setTo(cv::Scalar::all(255));
        BlockMeans means(source, g);
        means.ComputeRow(0);
        rows.Open(0, means, cv::Scalar::all(255.0 * lit / 100 - value));
        ASSERT_EQ(rows.Offset(0), (PatchOffset{value, value, value, 0}));
        cv::Mat expected(tile.size(), tile.type());
        drawn.Draw(rows.Offset(0), expected);
        cv::Mat made(tile.size(), tile.type());
        rows.Fill(0, 0, tile.cols, made.ptr());
        EXPECT_EQ(cv::norm(made, expected, cv::NORM_INF), 0.0);
    }
}

// The hooks and the preview's offsets come as they do when the patches are drawn; on one
// thread a row is handed over where a band would be.
TEST(HandPatchworkRows, HooksAndOffsetsAreTheDrawnRunsOnes)
{
    struct OffsetsPreview : PreviewSink {
        explicit OffsetsPreview(std::vector<std::string>& l) : log(l) {}
        void Begin(const PatchworkGeometry& g, const cv::Mat&) override
        {
            log.push_back("begin N=" + std::to_string(g.patchCount));
        }
        void PatchDone(int row, int column, const PatchOffset& o) override
        {
            log.push_back("patch " + std::to_string(row) + "," + std::to_string(column) + ": " +
                          std::to_string(o[0]) + " " + std::to_string(o[1]) + " " + std::to_string(o[2]) +
                          " " + std::to_string(o[3]));
        }
        void Finish() override { log.push_back("finish"); }
        std::vector<std::string>& log;
    };
    for (const cv::Mat& source : {NoisyImage(40, 30), DarkCorner(), NoisyImage(50, 40, CV_8UC4)}) {
        for (const int threads : kDrawingThreads) {
            SCOPED_TRACE(std::to_string(source.channels()) + " channels, " + std::to_string(threads) +
                         " threads");
            // More rows than a run keeps aside, so that the rows' thread waits for the rhythm.
            const int n = 9;
            // The sinks log from their own thread only when the run has one thread.
            const auto logOf = [&](bool drawn) {
                std::vector<std::string> log;
                OffsetsPreview preview(log);
                const ComposeHooks hooks = LoggingHooks(log, preview, threads);
                std::vector<std::string>* const sinkLog = threads == 1 ? &log : nullptr;
                if (drawn) {
                    CollectingBands bands(sinkLog);
                    DrawPatchworkBands(source, n, hooks, bands);
                } else {
                    MakingRows rows(sinkLog);
                    rows.size =
                        cv::Size(n * kPatchWidth, ComputeGeometry(source.cols, source.rows, n).patchHeight);
                    rows.type = source.type();
                    HandPatchworkRows(source, ValidatePatchwork(source, n), hooks, rows);
                }
                return log;
            };
            EXPECT_EQ(logOf(false), logOf(true));
        }
    }
}

// With workers, hooks held up at the first patch do not hold the rows back, as they do not
// hold a drawn run's bands: at N = 12 every row is handed meanwhile.
TEST(HandPatchworkRows, HooksHeldUpDoNotHoldTheRowsBack)
{
    struct Waited : PatchRowsSink {
        void RowsDone(const PatchRows& rows) override
        {
            const std::lock_guard<std::mutex> lock(mutex);
            order.push_back(rows.row());
            handed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable handed;
        std::vector<int> order;
    };
    for (const int threads : {3, 16}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Waited sink;
        bool rowsCame = false;
        int dispatches = 0;
        ComposeHooks hooks;
        hooks.dispatchEvents = [&] {
            if (dispatches++ == 0) {
                std::unique_lock<std::mutex> lock(sink.mutex);
                rowsCame = sink.handed.wait_for(lock, std::chrono::seconds(20),
                                                [&] { return sink.order.size() == 12; });
            }
        };
        hooks.threads = threads;
        const cv::Mat source = NoisyImage(64, 48);
        HandPatchworkRows(source, ValidatePatchwork(source, 12), hooks, sink);
        EXPECT_TRUE(rowsCame);
        EXPECT_EQ(dispatches, 144);
        std::vector<int> order(12);
        std::iota(order.begin(), order.end(), 0);
        EXPECT_EQ(sink.order, order);
    }
}

// What the sink or a hook throws ends the run with its exception, and a failed sink is handed
// no more rows.
TEST(HandPatchworkRows, AnExceptionFromTheSinkOrAHookEndsTheRun)
{
    struct Throwing : PatchRowsSink {
        explicit Throwing(int throwAt) : at(throwAt) {}
        void RowsDone(const PatchRows& rows) override
        {
            order.push_back(rows.row());
            if (rows.row() == at) {
                throw std::runtime_error("sink");
            }
        }
        int at;
        std::vector<int> order;
    };
    const struct {
        const char* name;
        int sinkAt;
        int progressAt;
    } cases[] = {{"sink", 2, -1}, {"progress", -1, 37}, {"progress", -1, 99}};
    for (const auto& c : cases) {
        for (const int threads : kDrawingThreads) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            Throwing sink(c.sinkAt);
            int patch = 0;
            ComposeHooks hooks;
            hooks.progress = [&](int) {
                if (patch++ == c.progressAt) {
                    throw std::runtime_error("progress");
                }
            };
            hooks.threads = threads;
            const cv::Mat source = NoisyImage(64, 48);
            try {
                HandPatchworkRows(source, ValidatePatchwork(source, 10), hooks, sink);
                ADD_FAILURE() << "the run ended as if nothing had thrown";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), c.name);
            }
            if (c.sinkAt >= 0) {
                EXPECT_EQ(sink.order, (std::vector<int>{0, 1, 2}));
            }
        }
    }
}

}  // namespace
}  // namespace vitralis
