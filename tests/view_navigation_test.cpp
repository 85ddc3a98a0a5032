/*
 * Checks how ViewNavigation maps the result into the view: a reset fits the whole result without
 * enlarging it past 1:1, wheel zoom keeps the point under the pointer fixed, zoom steps land on
 * 1:1 and stop at kMaxScale, and panning and resizing stay within the result's edges. ExpectInside
 * is the shared check, run after each change to confirm the visible span is inside the result, or
 * centred on it when the span is wider.
 */
#include "app/preview/view_navigation.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vitralis {
namespace {

// The view shows [left, left + width / scale) of the result, and never drifts off it.
void ExpectInside(const ViewNavigation& nav)
{
    const ViewPlacement p = nav.Placement();
    // View pixels divided by scale give the result pixels shown; for example, 800 view pixels at
    // scale 0.2 show 4000 result pixels.
    const double shownWidth = nav.view().width / p.scale;
    const double shownHeight = nav.view().height / p.scale;
    if (shownWidth <= nav.result().width) {
        EXPECT_GE(p.left, -1e-9);
        EXPECT_LE(p.left + shownWidth, nav.result().width + 1e-9);
    } else {
        // The shown span is wider than the result, so the result must be centred, to within one
        // view pixel measured in result units.
        EXPECT_NEAR(p.left + shownWidth / 2, nav.result().width / 2.0, 1.0 / p.scale);
    }
    if (shownHeight <= nav.result().height) {
        EXPECT_GE(p.top, -1e-9);
        EXPECT_LE(p.top + shownHeight, nav.result().height + 1e-9);
    } else {
        EXPECT_NEAR(p.top + shownHeight / 2, nav.result().height / 2.0, 1.0 / p.scale);
    }
}

TEST(ViewNavigation, StartsWithTheWholeResultFittedAndNeverEnlarged)
{
    struct Row {
        cv::Size result, view;
        double scale;
    };
    // The fitted scale is the smaller of view/result per axis, capped at 1: 1080/75000=0.0144
    // beats 1920/100000=0.0192; 600/3000=0.2 beats 800/1980≈0.40; 3.6 and 3.2 both cap to 1.
    const std::vector<Row> rows = {
        {{100000, 75000}, {1920, 1080}, 1080.0 / 75000},  // height-limited
        {{3000, 1980}, {600, 800}, 0.2},                  // width-limited
        {{100, 75}, {360, 240}, 1.0},                     // smaller than the view: 1:1, centred
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.result.width) + "x" + std::to_string(row.result.height));
        ViewNavigation nav;
        nav.Reset(row.result, row.view);
        EXPECT_DOUBLE_EQ(nav.scale(), row.scale);
        const cv::Point2d centre = nav.ResultPoint({row.view.width / 2.0, row.view.height / 2.0});
        EXPECT_NEAR(centre.x, row.result.width / 2.0, 1.0);
        EXPECT_NEAR(centre.y, row.result.height / 2.0, 1.0);
        ExpectInside(nav);
        // Zooming out from the fitted scale must leave it unchanged.
        nav.ZoomAt({0, 0}, -3);  // no further out than the whole result
        EXPECT_DOUBLE_EQ(nav.scale(), row.scale);
    }
}

TEST(ViewNavigation, TheWheelKeepsThePointUnderThePointer)
{
    ViewNavigation nav;
    nav.Reset({30000, 22500}, {1000, 750});
    const cv::Point2d pointer(700, 200);
    const cv::Point2d before = nav.ResultPoint(pointer);
    for (int step = 0; step < 8; ++step) {
        nav.ZoomAt(pointer, 1);
        ExpectInside(nav);
        const cv::Point2d after = nav.ResultPoint(pointer);
        // Exactly, but for the snap to whole pixels at 1:1 and closer.
        EXPECT_NEAR(after.x, before.x, nav.scale() >= 1 ? 1.0 : 1e-6) << "step " << step;
        EXPECT_NEAR(after.y, before.y, nav.scale() >= 1 ? 1.0 : 1e-6) << "step " << step;
    }
    // Both axes fit at 1000/30000 = 1/30, and each of the eight wheel steps multiplies that by
    // kStep.
    EXPECT_NEAR(nav.scale(), 0.0333333 * std::pow(ViewNavigation::kStep, 8), 1e-4);
}

TEST(ViewNavigation, StepsStopAtOneToOneAndAtSixteen)
{
    ViewNavigation nav;
    nav.Reset({3000, 2250}, {800, 600});
    double last = nav.scale();
    bool metOne = false;
    for (int step = 0; step < 40; ++step) {
        nav.ZoomIn();
        EXPECT_GE(nav.scale(), last);
        EXPECT_LE(nav.scale() / last, ViewNavigation::kStep + 1e-9);
        // Exact equality holds only because a step that would pass 1.0 stops on it.
        metOne = metOne || nav.scale() == 1.0;
        last = nav.scale();
        ExpectInside(nav);
    }
    EXPECT_TRUE(metOne);
    EXPECT_EQ(nav.scale(), ViewNavigation::kMaxScale);
    nav.OneToOne();
    EXPECT_EQ(nav.scale(), 1.0);
    // At 1:1 a view pixel is a whole result pixel.
    const ViewPlacement p = nav.Placement();
    EXPECT_EQ(p.left, std::round(p.left));
    EXPECT_EQ(p.top, std::round(p.top));
    nav.Fit();
    EXPECT_DOUBLE_EQ(nav.scale(), 600.0 / 2250);
}

TEST(ViewNavigation, PanningStopsAtTheResultsEdges)
{
    ViewNavigation nav;
    nav.Reset({3000, 2250}, {800, 600});
    nav.OneToOne();
    for (int k = 0; k < 100; ++k) {
        // A hundred pans of 80 by 60 view pixels far exceed the result's 3000 by 2250 pixels, so
        // only clamping keeps left and top at 0, and later at 3000-800 and 2250-600.
        nav.PanBy({-80, -60});
    }
    EXPECT_EQ(nav.Placement().left, 0.0);
    EXPECT_EQ(nav.Placement().top, 0.0);
    for (int k = 0; k < 100; ++k) {
        nav.PanBy({80, 60});
    }
    EXPECT_EQ(nav.Placement().left, 3000.0 - 800);
    EXPECT_EQ(nav.Placement().top, 2250.0 - 600);
    // A view that grows past the result's size centres it, and a fitted one stays fitted.
    nav.Resize({4000, 600});
    ExpectInside(nav);
    nav.Fit();
    nav.Resize({400, 300});
    // The view stayed fitted, so shrinking it refits to 300/2250, which equals 400/3000.
    EXPECT_DOUBLE_EQ(nav.scale(), 300.0 / 2250);
}

}  // namespace
}  // namespace vitralis
