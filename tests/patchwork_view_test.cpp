#include "engine/patchwork_view.h"

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/compose_patchwork.h"
#include "engine/patchwork_geometry.h"

namespace vitralis {
namespace {

// Keeps the model of a run as the preview does, stopping after `keep` patches if asked.
class ModelSink : public PreviewSink {
public:
    explicit ModelSink(PatchworkModel& model, long long keep = -1) : model_(model), keep_(keep) {}
    void Begin(const PatchworkGeometry& g, const cv::Mat& tile) override { model_.Begin(g, tile); }
    void PatchDone(int row, int column, const PatchOffset& offset) override
    {
        if (keep_ < 0 || model_.drawn() < keep_) {
            model_.PatchDone(row, column, offset);
        }
    }
    void Finish() override {}

private:
    PatchworkModel& model_;
    long long keep_;
};

// A photo-like picture: smooth gradients, with a saturated corner and noise, so that the
// patches saturate and neighbouring pixels differ.
cv::Mat Picture(int w, int h)
{
    cv::Mat image(h, w, CV_8UC3);
    cv::RNG rng(11);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int noise = rng.uniform(-40, 41);
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(
                cv::saturate_cast<uchar>(255 * x / w + noise), cv::saturate_cast<uchar>(255 * y / h - noise),
                cv::saturate_cast<uchar>(x < w / 4 && y < h / 4 ? 250 : 60 + noise));
        }
    }
    return image;
}

// Picture() as grey, grey with alpha, and BGRA pictures.
std::vector<cv::Mat> OtherChannelCounts()
{
    cv::Mat alpha(480, 640, CV_8UC1);
    cv::randu(alpha, 0, 256);
    const cv::Mat picture = Picture(640, 480);
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    cv::Mat greyAlpha;
    cv::merge(std::vector<cv::Mat>{grey, alpha}, greyAlpha);
    cv::Mat bgra;
    cv::merge(std::vector<cv::Mat>{picture, alpha}, bgra);
    return {grey, greyAlpha, bgra};
}

struct ComposedRun {
    cv::Mat result;
    PatchworkModel model;
};

// The composed result, with the patches after the first `keep` made black as a preview shows
// them.
void Compose(const cv::Mat& source, int n, ComposedRun& run, long long keep = -1)
{
    ModelSink sink(run.model, keep);
    ComposeHooks hooks;
    hooks.preview = &sink;
    run.result = ComposePatchwork(source, n, hooks);
    if (keep >= 0) {
        const PatchworkGeometry& g = run.model.geometry();
        for (long long k = keep; k < static_cast<long long>(n) * n; ++k) {
            run.result(PatchRect(g, static_cast<int>(k / n), static_cast<int>(k % n)))
                .setTo(cv::Scalar::all(0));
        }
    }
}

// The result pixel under each view pixel's centre, or the background outside the result.
cv::Mat Nearest(const cv::Mat& result, const ViewPlacement& p, cv::Size size)
{
    cv::Mat view(size, result.type(), cv::Scalar::all(PatchworkViewRenderer::kBackground));
    for (int v = 0; v < size.height; ++v) {
        for (int u = 0; u < size.width; ++u) {
            const double x = std::floor(p.left + (u + 0.5) / p.scale);
            const double y = std::floor(p.top + (v + 0.5) / p.scale);
            if (x >= 0 && y >= 0 && x < result.cols && y < result.rows) {
                view.at<cv::Vec3b>(v, u) = result.at<cv::Vec3b>(static_cast<int>(y), static_cast<int>(x));
            }
        }
    }
    return view;
}

TEST(PatchworkView, AtOneToOneAndCloserEveryPixelIsTheResults)
{
    struct Row {
        int w, h, n;
        double left, top, scale;
        cv::Size view;
    };
    const std::vector<Row> rows = {
        {640, 480, 1, 0, 0, 1, {100, 75}},              // the whole result
        {640, 480, 1, -10, -5, 1, {120, 90}},           // centred in a larger view: background around
        {640, 480, 7, 250, 140, 1, {160, 120}},         // across patch edges
        {640, 480, 7, 600, 450, 1, {160, 120}},         // the bottom-right corner, and past it
        {640, 480, 30, 1490.5, 1120.25, 16, {64, 48}},  // closest zoom, off the pixel grid
        {640, 480, 30, 95, 70, 1.25, {200, 150}},       // a zoom step that is no whole number
        {640, 480, 30, 2990, 0, 3, {40, 30}},           // the top-right corner
        {200, 6, 300, 29950, 880, 2, {80, 40}},         // N = 300: the last patches
        {101, 57, 7, 0, 380, 1, {710, 20}},             // the last row of patches
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " N=" + std::to_string(row.n) +
                     " at " + std::to_string(row.left) + "," + std::to_string(row.top) + " x" +
                     std::to_string(row.scale));
        ComposedRun run;
        Compose(Picture(row.w, row.h), row.n, run);
        const ViewPlacement placement{row.left, row.top, row.scale};
        PatchworkViewRenderer renderer;
        cv::Mat view;
        renderer.Render(run.model, placement, row.view, view);
        ASSERT_EQ(view.size(), row.view);
        EXPECT_EQ(cv::norm(view, Nearest(run.result, placement, row.view), cv::NORM_INF), 0.0);
    }
}

TEST(PatchworkView, ZoomedOutEveryPixelIsTheAreaMeanOfWhatItCovers)
{
    struct Row {
        int w, h, n;
        cv::Rect region;  // of the result, shown whole in the view
        cv::Size view;
        long long keep = -1;  // patches drawn so far; the rest count as black
    };
    const std::vector<Row> rows = {
        {640, 480, 1, {0, 0, 100, 75}, {40, 30}},             // N = 1 at 0.4
        {640, 480, 7, {0, 0, 700, 525}, {280, 210}},          // the whole result at 0.4
        {640, 480, 7, {205, 148, 300, 200}, {90, 60}},        // a region at 0.3, off the patch grid
        {640, 480, 30, {0, 0, 3000, 2250}, {480, 360}},       // the whole result at 0.16
        {640, 480, 30, {0, 0, 3000, 2250}, {40, 30}},         // many patches to a view pixel
        {640, 480, 30, {2400, 1800, 600, 450}, {200, 150}},   // the bottom-right corner at a third
        {640, 480, 30, {0, 0, 3000, 2250}, {300, 225}, 451},  // half-way through a run
        {200, 6, 300, {0, 0, 30000, 900}, {300, 9}},          // N = 300, the whole result
        {200, 6, 300, {29000, 600, 1000, 300}, {250, 75}},    // N = 300, the corner at a quarter
        {640, 48, 40, {0, 0, 4000, 280}, {400, 28}},          // patches 7 high: view rows span patch rows
        {640, 480, 30, {0, 0, 3000, 2250}, {12, 9}},          // two and a half patches to a view pixel
        {640, 480, 30, {1000, 700, 400, 280}, {90, 63}},      // just far enough out for single precision
        {640, 480, 30, {1503, 851, 1490, 1390}, {149, 139}},  // far out, off the grid, to the corner
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " N=" + std::to_string(row.n) +
                     " region " + std::to_string(row.region.x) + "," + std::to_string(row.region.y) + " " +
                     std::to_string(row.region.width) + "x" + std::to_string(row.region.height) + " to " +
                     std::to_string(row.view.width) + "x" + std::to_string(row.view.height));
        ComposedRun run;
        Compose(Picture(row.w, row.h), row.n, run, row.keep);
        // One scale for both axes, as a view has.
        const double scale = static_cast<double>(row.view.width) / row.region.width;
        ASSERT_DOUBLE_EQ(scale, static_cast<double>(row.view.height) / row.region.height);
        cv::Mat expected;
        cv::resize(run.result(row.region), expected, row.view, 0, 0, cv::INTER_AREA);
        // Three channels at once where the machine has AVX2, and one at a time.
        for (const bool wide : {true, false}) {
            SCOPED_TRACE(wide ? "wide" : "one channel at a time");
            PatchworkViewRenderer renderer(PatchworkViewRenderer::kCacheBytes, wide);
            cv::Mat view;
            renderer.Render(run.model, {double(row.region.x), double(row.region.y), scale}, row.view, view);
            EXPECT_LE(cv::norm(view, expected, cv::NORM_INF), 1.0);
        }
    }
}

TEST(PatchworkView, PicturesOfEveryChannelCountAreRenderedAsTheirResult)
{
    // Zoomed out and at 1:1; the fourth channel has no offset.
    for (const cv::Mat& source : OtherChannelCounts()) {
        SCOPED_TRACE(source.channels());
        ComposedRun run;
        Compose(source, 7, run);
        PatchworkViewRenderer renderer;
        cv::Mat view;
        renderer.Render(run.model, {0, 0, 0.4}, {280, 210}, view);
        ASSERT_EQ(view.type(), source.type());
        cv::Mat expected;
        cv::resize(run.result, expected, {280, 210}, 0, 0, cv::INTER_AREA);
        EXPECT_LE(cv::norm(view, expected, cv::NORM_INF), 1.0);
        renderer.Render(run.model, {120, 90, 1}, {64, 48}, view);
        EXPECT_EQ(cv::norm(view, run.result(cv::Rect(120, 90, 64, 48)), cv::NORM_INF), 0.0);
    }
}

TEST(PatchworkView, ViewsForTheScreenAreTheModelsViewsInFourBytes)
{
    std::vector<cv::Mat> sources = OtherChannelCounts();
    sources.push_back(Picture(640, 480));
    // Zoomed out, near and far, at 1:1 and beyond, each reaching past the result, and half-way
    // through a run.
    const std::vector<ViewPlacement> placements = {
        {-30, -20, 0.4}, {-30, -20, 0.1}, {600, 420, 1}, {610, 430, 3}};
    for (const cv::Mat& source : sources) {
        for (const long long keep : {-1LL, 20LL}) {
            ComposedRun run;
            Compose(source, 7, run, keep);
            for (const ViewPlacement& placement : placements) {
                for (const bool wide : {true, false}) {
                    SCOPED_TRACE(std::to_string(source.channels()) + " channels, " + std::to_string(keep) +
                                 " drawn, at " + std::to_string(placement.scale) + (wide ? ", wide" : ""));
                    PatchworkViewRenderer renderer(PatchworkViewRenderer::kCacheBytes, wide);
                    cv::Mat view;
                    renderer.Render(run.model, placement, {123, 91}, view);
                    renderer.SetPixels(ViewPixels::kScreen);
                    cv::Mat shown;
                    renderer.Render(run.model, placement, {123, 91}, shown);
                    ASSERT_EQ(shown.type(), CV_8UC4);
                    // Grey shows grey; the fourth byte is 255 whatever the model's fourth channel.
                    cv::Mat colour;
                    if (view.channels() >= 3) {
                        cv::Mat channels[4];
                        cv::split(view, channels);
                        cv::merge(std::vector<cv::Mat>{channels[0], channels[1], channels[2]}, colour);
                    } else {
                        cv::Mat channels[2];
                        cv::split(view, channels);
                        cv::cvtColor(channels[0], colour, cv::COLOR_GRAY2BGR);
                    }
                    cv::Mat expected;
                    cv::cvtColor(colour, expected, cv::COLOR_BGR2BGRA);
                    EXPECT_EQ(cv::norm(shown, expected, cv::NORM_INF), 0.0);
                }
            }
        }
    }
}

TEST(PatchworkView, ATileWhoseIntegralPassesTwoToThe31IsShownByItsPixels)
{
    // A picture 860 times taller than wide: one white patch of 100 x 86000 pixels, whose
    // integral reaches 2.19 billion, past what a signed 32-bit entry holds. Zoomed out, the
    // view still shows white, not a mean of wrapped sums.
    PatchworkModel model;
    const PatchworkGeometry g = ComputeGeometry(1, 860, 1);
    ASSERT_EQ(g.patchHeight, 86000);
    model.Begin(g, cv::Mat(g.patchHeight, g.patchWidth, CV_8UC3, cv::Scalar::all(255)));
    model.PatchDone(0, 0, {0, 0, 0, 0});
    PatchworkViewRenderer renderer;
    cv::Mat view;
    renderer.Render(model, {0, 0, 0.01}, {1, 860}, view);
    EXPECT_EQ(cv::norm(view, cv::Mat(860, 1, CV_8UC3, cv::Scalar::all(255)), cv::NORM_INF), 0.0);
}

TEST(PatchworkView, AViewPastTheResultShowsTheBackgroundThere)
{
    ComposedRun run;
    Compose(Picture(640, 480), 7, run);
    PatchworkViewRenderer renderer;
    cv::Mat view;
    // Half a view pixel of result at the right edge: the mean of it and the background.
    renderer.Render(run.model, {650, 500, 0.5}, {40, 30}, view);
    EXPECT_EQ(view.at<cv::Vec3b>(29, 39), cv::Vec3b::all(PatchworkViewRenderer::kBackground));
    cv::Mat inside;
    cv::resize(run.result(cv::Rect(650, 500, 50, 24)), inside, {25, 12}, 0, 0, cv::INTER_AREA);
    EXPECT_LE(cv::norm(view(cv::Rect(0, 0, 25, 12)), inside, cv::NORM_INF), 1.0);
    const cv::Vec3b edge = view.at<cv::Vec3b>(12, 10);  // rows 524..525: one of result, one past it
    const cv::Vec3b below = view.at<cv::Vec3b>(14, 10);
    EXPECT_EQ(below, cv::Vec3b::all(PatchworkViewRenderer::kBackground));
    const cv::Vec3d first = run.result.at<cv::Vec3b>(524, 670);
    const cv::Vec3d second = run.result.at<cv::Vec3b>(524, 671);
    const cv::Vec3d mixed = (first + second + 2.0 * cv::Vec3d::all(PatchworkViewRenderer::kBackground)) / 4.0;
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(edge[c], mixed[c], 1.0) << "channel " << c;
    }
    // Far out the same: ten by ten result pixels to a view pixel, rows 520..530 half past the end.
    renderer.Render(run.model, {650, 500, 0.1}, {20, 10}, view);
    cv::resize(run.result(cv::Rect(650, 500, 50, 20)), inside, {5, 2}, 0, 0, cv::INTER_AREA);
    EXPECT_LE(cv::norm(view(cv::Rect(0, 0, 5, 2)), inside, cv::NORM_INF), 1.0);
    EXPECT_EQ(view.at<cv::Vec3b>(9, 19), cv::Vec3b::all(PatchworkViewRenderer::kBackground));
    EXPECT_EQ(view.at<cv::Vec3b>(1, 5), cv::Vec3b::all(PatchworkViewRenderer::kBackground));
    EXPECT_EQ(view.at<cv::Vec3b>(5, 1), cv::Vec3b::all(PatchworkViewRenderer::kBackground));
    const cv::Scalar half = cv::mean(run.result(cv::Rect(660, 520, 10, 5)));
    const cv::Vec3b straddling = view.at<cv::Vec3b>(2, 1);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(straddling[c], (half[c] + PatchworkViewRenderer::kBackground) / 2.0, 1.0)
            << "channel " << c;
    }
}

TEST(PatchworkView, ACacheTooSmallForEveryIntegralGivesTheSameView)
{
    // Room for a few of the tile's integrals only: they are dropped and made again mid-view.
    ComposedRun run;
    Compose(Picture(640, 480), 30, run);
    PatchworkViewRenderer roomy;
    PatchworkViewRenderer cramped(4 * 32 * 1024);
    for (const ViewPlacement& placement : {ViewPlacement{0, 0, 0.16}, ViewPlacement{1210.5, 800.25, 0.61}}) {
        cv::Mat expected;
        cv::Mat view;
        roomy.Render(run.model, placement, {480, 360}, expected);
        cramped.Render(run.model, placement, {480, 360}, view);
        EXPECT_EQ(cv::norm(view, expected, cv::NORM_INF), 0.0) << placement.scale;
    }
}

TEST(PatchworkView, APanShowsWhatAWholeRenderShows)
{
    ComposedRun run;
    Compose(Picture(640, 480), 30, run);
    struct Row {
        ViewPlacement from;
        cv::Point2d move;  // in view pixels
    };
    const std::vector<Row> rows = {
        {{0, 0, 0.16}, {37, 0}},        // zoomed out, to the right
        {{900, 700, 0.4}, {-25, 18}},   // left and down at once
        {{1400, 900, 2}, {3, -41}},     // magnified: whole view pixels
        {{2800, 2100, 0.5}, {60, 45}},  // past the result's corner
        {{500, 500, 0.3}, {10.5, 0}},   // half a pixel: rendered whole
        {{500, 500, 0.3}, {400, 0}},    // nothing stays in view
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.from.scale) + " by " + std::to_string(row.move.x) + "," +
                     std::to_string(row.move.y));
        const cv::Size size(240, 180);
        PatchworkViewRenderer renderer;
        cv::Mat view;
        renderer.Render(run.model, row.from, size, view);
        const ViewPlacement to{row.from.left + row.move.x / row.from.scale,
                               row.from.top + row.move.y / row.from.scale, row.from.scale};
        renderer.Pan(run.model, row.from, to, view);
        cv::Mat whole;
        PatchworkViewRenderer().Render(run.model, to, size, whole);
        EXPECT_LE(cv::norm(view, whole, cv::NORM_INF), 1.0);
    }
}

TEST(PatchworkView, ViewsRenderedOnAnotherThreadWhileTheRunGoesOnSeeOnlyDrawnPatches)
{
    // The window renders the rows of new patches on a thread of its own while the run adds
    // patches to the model on the window's thread.
    ComposedRun run;
    Compose(Picture(640, 480), 30, run);
    const PatchworkGeometry& g = run.model.geometry();
    PatchworkModel growing;
    growing.Begin(g, run.model.tile());
    const ViewPlacement placement{0, 0, 0.16};
    const cv::Size size(480, 360);
    std::atomic<bool> done{false};
    std::thread viewer([&] {
        PatchworkViewRenderer renderer;
        cv::Mat view;
        while (!done.load()) {
            renderer.Render(growing, placement, size, view);
        }
    });
    for (int i = 0; i < g.patchCount; ++i) {
        for (int j = 0; j < g.patchCount; ++j) {
            const std::int16_t* offset = run.model.Offset(i, j);
            growing.PatchDone(i, j, {offset[0], offset[1], offset[2], 0});
        }
    }
    done = true;
    viewer.join();
    cv::Mat view;
    cv::Mat expected;
    PatchworkViewRenderer().Render(growing, placement, size, view);
    PatchworkViewRenderer().Render(run.model, placement, size, expected);
    EXPECT_EQ(cv::norm(view, expected, cv::NORM_INF), 0.0);
}

TEST(PatchworkView, ANewRunIsRenderedFromItsOwnTile)
{
    // The renderer keeps integrals of the tile between views; a new run must not reuse them.
    PatchworkViewRenderer renderer;
    for (int n : {7, 8}) {
        SCOPED_TRACE(n);
        ComposedRun run;
        Compose(Picture(640 + n, 480), n, run);
        const cv::Size size(run.result.cols / 4, run.result.rows / 4);
        cv::Mat view;
        renderer.Render(run.model, {0, 0, 0.25}, size, view);
        cv::Mat expected;
        cv::resize(run.result(cv::Rect(0, 0, size.width * 4, size.height * 4)), expected, size, 0, 0,
                   cv::INTER_AREA);
        EXPECT_LE(cv::norm(view, expected, cv::NORM_INF), 1.0);
    }
}

}  // namespace
}  // namespace vitralis
