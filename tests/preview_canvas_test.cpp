#include "app/preview/preview_canvas.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace vitralis {
namespace {

// A clock the test moves by hand; each show can be made to cost time on it.
struct FakeClock {
    double now = 100.0;
    double showCost = 0.0;
    double repaintCost = 0.0;  // spent in the event dispatch after each show
    bool shown = false;
};

struct Recorder {
    FakeClock clock;
    std::vector<double> showTimes;
    std::vector<long long> drawnAtShow;
    std::vector<bool> started;

    PreviewCanvas MakeCanvas()
    {
        return PreviewCanvas(
            [this](const PatchworkModel& model, bool runStarted) {
                showTimes.push_back(clock.now);
                drawnAtShow.push_back(model.drawn());
                started.push_back(runStarted);
                clock.now += clock.showCost;
                clock.shown = true;
            },
            [this] { return clock.now; });
    }
};

const cv::Mat& Tile()
{
    static const cv::Mat tile(75, 100, CV_8UC3, cv::Scalar(10, 20, 30));
    return tile;
}

// Feeds the patches of an N x N run to the sink, `patchSeconds` apart.
void FeedRun(PreviewCanvas& canvas, int n, FakeClock& clock, double patchSeconds)
{
    canvas.Begin(ComputeGeometry(640, 480, n), Tile());
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            clock.now += patchSeconds;
            if (clock.shown) {
                clock.now += clock.repaintCost;
                clock.shown = false;
            }
            canvas.PatchDone(i, j, {i, -j, 0, 0});
        }
    }
    canvas.Finish();
}

TEST(PreviewCanvas, KeepsTheOffsetsOfThePatchesDrawnSoFar)
{
    Recorder recorder;
    PreviewCanvas canvas = recorder.MakeCanvas();
    canvas.Begin(ComputeGeometry(640, 480, 3), Tile());
    canvas.PatchDone(0, 0, {5, -7, 255, 0});
    // The first patch is always shown, with only itself drawn.
    ASSERT_EQ(recorder.drawnAtShow, std::vector<long long>{1});
    canvas.PatchDone(0, 1, {-255, 0, 1, 0});
    const PatchworkModel& model = canvas.model();
    EXPECT_EQ(model.drawn(), 2);
    EXPECT_EQ(model.Offset(0, 0)[0], 5);
    EXPECT_EQ(model.Offset(0, 0)[1], -7);
    EXPECT_EQ(model.Offset(0, 0)[2], 255);
    EXPECT_EQ(model.Offset(0, 1)[0], -255);
    EXPECT_EQ(cv::norm(model.tile(), Tile(), cv::NORM_INF), 0.0);
    EXPECT_EQ(model.resultSize(), cv::Size(300, 225));
}

TEST(PreviewCanvas, CoalescesRefreshesByTimeAndAlwaysShowsTheEnd)
{
    struct Row {
        const char* name;
        double patchSeconds;
        double showCost;
        double minGap;  // no two shows during the run closer than this
        double maxGap;  // and a finished patch waits at most this long
        double repaintCost = 0.0;
        std::size_t firstGap = 1;  // the gaps checked start here
    };
    const double frame = PreviewCanvas::kMinInterval;
    const std::vector<Row> rows = {
        {"fast patches, cheap refresh", 0.0001, 0.0, frame, frame + 0.0001},
        {"slow patches: every one shown", 0.05, 0.0, 0.05, 0.05, 0.0, 2},
        {"costly refresh: at most a fifth of the time", 0.0001, 0.1, 0.4, 0.4 + 0.0001 + 0.1},
        // The patch after the first show is held back while the time a patch takes is learnt,
        // so the gaps are checked from the second one on wherever that matters.
        {"costly repaint after the show counts too", 0.0001, 0.0, 0.2, 0.2 + 0.0001 + 0.05, 0.05, 2},
        {"slow patches and a repaint: every one shown", 0.1, 0.0, 0.1 + 0.01, 0.1 + 0.01, 0.01, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        recorder.clock.showCost = row.showCost;
        recorder.clock.repaintCost = row.repaintCost;
        PreviewCanvas canvas = recorder.MakeCanvas();
        const int n = 30;
        FeedRun(canvas, n, recorder.clock, row.patchSeconds);

        const std::vector<double>& times = recorder.showTimes;
        ASSERT_GE(times.size(), 2u);
        EXPECT_LE(times.size(), static_cast<std::size_t>(n * n));  // no second show of the last patch
        for (std::size_t k = row.firstGap; k + 1 < times.size(); ++k) {
            const double gap = times[k] - times[k - 1];
            EXPECT_GE(gap, row.minGap - 1e-9) << "show " << k;
            EXPECT_LE(gap, row.maxGap + 1e-9) << "show " << k;
        }
        // The last show has every patch, whatever the timing.
        EXPECT_EQ(recorder.drawnAtShow.back(), n * n);
    }
}

TEST(PreviewCanvas, NextRunStartsWithNothingDrawnAndShowsAtOnce)
{
    Recorder recorder;
    PreviewCanvas canvas = recorder.MakeCanvas();
    FeedRun(canvas, 2, recorder.clock, 0.0);
    const std::size_t shows = recorder.showTimes.size();
    EXPECT_TRUE(recorder.started.front());

    canvas.Begin(ComputeGeometry(640, 480, 2), Tile());
    EXPECT_EQ(canvas.model().drawn(), 0);
    canvas.PatchDone(0, 0, {});
    ASSERT_EQ(recorder.showTimes.size(), shows + 1);
    EXPECT_TRUE(recorder.started.back());
    EXPECT_EQ(recorder.drawnAtShow.back(), 1);
}

}  // namespace
}  // namespace vitralis
