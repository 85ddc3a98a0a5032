#include "app/preview/preview_canvas.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace vitralis {
namespace {

cv::Mat NoisyImage(int w, int h, unsigned seed = 7)
{
    cv::Mat image(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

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
    cv::Mat lastShown;

    PreviewCanvas MakeCanvas(int maxSide = PreviewCanvas::kMaxSide)
    {
        return PreviewCanvas(
            [this](const cv::Mat& canvas) {
                showTimes.push_back(clock.now);
                canvas.copyTo(lastShown);
                clock.now += clock.showCost;
                clock.shown = true;
            },
            [this] { return clock.now; }, maxSide);
    }
};

// Feeds the patches of an N x N run of `result` to the sink, `patchSeconds` apart.
void FeedRun(PreviewCanvas& canvas, const cv::Mat& result, int n, FakeClock& clock, double patchSeconds)
{
    const PatchworkGeometry g = ComputeGeometry(640, 480, n);
    canvas.Begin(g, result.type());
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            clock.now += patchSeconds;
            if (clock.shown) {
                clock.now += clock.repaintCost;
                clock.shown = false;
            }
            const cv::Rect patch = PatchRect(g, i, j);
            canvas.PatchDone(result(patch), patch);
        }
    }
    canvas.Finish();
}

TEST(PreviewCanvas, ShowsTheFinishedResultExactlyAtFullSize)
{
    Recorder recorder;
    PreviewCanvas canvas = recorder.MakeCanvas();
    const cv::Mat result = NoisyImage(10 * 100, 10 * 75);
    FeedRun(canvas, result, 10, recorder.clock, 0.001);
    ASSERT_EQ(recorder.lastShown.size(), result.size());
    EXPECT_EQ(cv::norm(recorder.lastShown, result, cv::NORM_INF), 0.0);
}

TEST(PreviewCanvas, ShowsOnlyFinishedPatchesAndBlackElsewhere)
{
    Recorder recorder;
    PreviewCanvas canvas = recorder.MakeCanvas();
    const int n = 3;
    const PatchworkGeometry g = ComputeGeometry(640, 480, n);
    const cv::Mat result = NoisyImage(n * 100, n * 75);
    canvas.Begin(g, result.type());
    const cv::Rect first = PatchRect(g, 0, 0);
    canvas.PatchDone(result(first), first);  // the first patch is always shown
    ASSERT_EQ(recorder.showTimes.size(), 1u);
    EXPECT_EQ(cv::norm(recorder.lastShown(first), result(first), cv::NORM_INF), 0.0);
    cv::Mat rest = recorder.lastShown.clone();
    rest(first).setTo(cv::Scalar::all(0));
    EXPECT_EQ(cv::countNonZero(rest.reshape(1)), 0);
}

// One-pixel squares: whatever samples single pixels of it shows a grid instead of grey.
cv::Mat Checkerboard(int w, int h)
{
    cv::Mat image(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image.at<cv::Vec3b>(y, x) = cv::Vec3b::all((x + y) % 2 == 0 ? 255 : 0);
        }
    }
    return image;
}

TEST(PreviewCanvas, ScaledCopyIsTheAreaMeanOfThePatchesDrawnSoFar)
{
    enum class Picture { kNoise, kCheckerboard, kWhite };
    struct Row {
        int sourceWidth;
        int sourceHeight;
        int n;
        int maxSide;
        Picture picture;
    };
    const std::vector<Row> rows = {
        {640, 480, 30, 512, Picture::kNoise},        // scale 0.17, not a whole fraction
        {640, 480, 30, 64, Picture::kCheckerboard},  // many patches to a canvas pixel
        {640, 480, 7, 100, Picture::kNoise},         // 100 of 700 columns: every patch shares its edge pixels
        {640, 480, 40, 33, Picture::kNoise},
        {640, 480, 20, 1000, Picture::kCheckerboard},  // half the size: 2 x 2 result pixels a canvas pixel
        {640, 48, 40, 100, Picture::kCheckerboard},  // patches 7 high: a canvas row spans several patch rows
        // Patches 1000 high, 400 result rows to a canvas row, all of them white: more than 16
        // bits hold if they are added up at once.
        {100, 1000, 4, 10, Picture::kWhite},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.sourceWidth) + "x" + std::to_string(row.sourceHeight) +
                     " N=" + std::to_string(row.n) + " maxSide=" + std::to_string(row.maxSide));
        Recorder recorder;
        PreviewCanvas canvas = recorder.MakeCanvas(row.maxSide);
        const PatchworkGeometry g = ComputeGeometry(row.sourceWidth, row.sourceHeight, row.n);
        const int w = g.resultWidth;
        const int h = static_cast<int>(g.resultHeight);
        const cv::Mat result = row.picture == Picture::kCheckerboard ? Checkerboard(w, h)
                               : row.picture == Picture::kWhite ? cv::Mat(h, w, CV_8UC3, cv::Scalar::all(255))
                                                                : NoisyImage(w, h);
        canvas.Begin(g, result.type());
        cv::Mat drawn(result.size(), result.type(), cv::Scalar::all(0));
        const int total = row.n * row.n;
        const std::vector<int> checks = {1, row.n + 1, total / 2 + 3, total};
        int done = 0;
        for (int i = 0; i < row.n; ++i) {
            for (int j = 0; j < row.n; ++j) {
                const cv::Rect patch = PatchRect(g, i, j);
                result(patch).copyTo(drawn(patch));
                canvas.PatchDone(result(patch), patch);
                ++done;
                if (std::find(checks.begin(), checks.end(), done) == checks.end()) {
                    continue;
                }
                // The patches still to come count as black.
                cv::Mat expected;
                cv::resize(drawn, expected, canvas.canvas().size(), 0, 0, cv::INTER_AREA);
                ASSERT_LE(cv::norm(canvas.canvas(), expected, cv::NORM_INF), 1.0) << "after patch " << done;
            }
        }
        canvas.Finish();
        EXPECT_EQ(std::max(recorder.lastShown.cols, recorder.lastShown.rows), row.maxSide);
        EXPECT_NEAR(double(recorder.lastShown.cols) / recorder.lastShown.rows, double(w) / h, 0.05);
        EXPECT_EQ(cv::norm(recorder.lastShown, canvas.canvas(), cv::NORM_INF), 0.0);
    }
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
        const PatchworkGeometry g = ComputeGeometry(640, 480, n);
        const cv::Mat result = NoisyImage(g.resultWidth, static_cast<int>(g.resultHeight));
        FeedRun(canvas, result, n, recorder.clock, row.patchSeconds);

        const std::vector<double>& times = recorder.showTimes;
        ASSERT_GE(times.size(), 2u);
        EXPECT_LE(times.size(), static_cast<std::size_t>(n * n));  // no second show of the last patch
        for (std::size_t k = row.firstGap; k + 1 < times.size(); ++k) {
            const double gap = times[k] - times[k - 1];
            EXPECT_GE(gap, row.minGap - 1e-9) << "show " << k;
            EXPECT_LE(gap, row.maxGap + 1e-9) << "show " << k;
        }
        // The last show is the finished result, whatever the timing.
        EXPECT_EQ(cv::norm(recorder.lastShown, canvas.canvas(), cv::NORM_INF), 0.0);
    }
}

TEST(PreviewCanvas, NextRunStartsFromBlackAndShowsAtOnce)
{
    Recorder recorder;
    PreviewCanvas canvas = recorder.MakeCanvas();
    const PatchworkGeometry g = ComputeGeometry(640, 480, 2);
    const cv::Mat result = NoisyImage(200, 150);
    FeedRun(canvas, result, 2, recorder.clock, 0.0);
    const std::size_t shows = recorder.showTimes.size();

    canvas.Begin(g, result.type());
    canvas.PatchDone(result(PatchRect(g, 0, 0)), PatchRect(g, 0, 0));
    EXPECT_EQ(recorder.showTimes.size(), shows + 1);
    const cv::Rect second = PatchRect(g, 0, 1);
    EXPECT_EQ(cv::countNonZero(recorder.lastShown(second).reshape(1)), 0);
}

}  // namespace
}  // namespace vitralis
