// "Resultado" as the program makes it of the image library's window, on Qt's offscreen
// platform: the library's widgets are still made as the preview expects, and the preview's
// zoom is the only one.
#include <chrono>
#include <string>
#include <thread>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QShortcut>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/highgui/highgui_c.h>
#include <opencv2/imgproc.hpp>

#include "app/preview/highgui_preview.h"
#include "engine/compose_patchwork.h"

namespace vitralis {
namespace {

cv::Mat Picture()
{
    cv::Mat image(48, 64, CV_8UC3);
    cv::RNG rng(5);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, {5, 5}, 0);
    return image;
}

// Sent straight to the widget: the offscreen platform has no pointer to move.
void MoveMouse(QWidget* widget, QPoint at, Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::NoButton, buttons,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

cv::Mat RunWith(HighguiPreview& preview, int n)
{
    ComposeHooks hooks;
    hooks.preview = &preview;
    hooks.dispatchEvents = [] { QApplication::processEvents(); };
    cv::Mat result = ComposePatchwork(Picture(), n, hooks);
    QApplication::processEvents();
    return result;
}

// What the view shows, as the screen gets it.
cv::Mat Painted(QWidget* viewport)
{
    const QImage image = viewport->grab().toImage().convertToFormat(QImage::Format_BGR888);
    return cv::Mat(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.bits()),
                   image.bytesPerLine())
        .clone();
}

// The frame last rendered, in the result's blue, green and red.
cv::Mat Frame(const HighguiPreview& preview)
{
    cv::Mat frame;
    cv::cvtColor(preview.frame(), frame, cv::COLOR_BGRA2BGR);
    return frame;
}

QWidget* Viewport(HighguiPreview& preview)
{
    return preview.window()->findChild<QAbstractScrollArea*>()->viewport();
}

// The library's window is made of the widgets the preview takes over; another version of the
// library that makes it otherwise fails here, not in the user's hands.
TEST(PreviewWindow, TheLibrarysWindowIsMadeAsThePreviewExpects)
{
    cv::namedWindow("Forma", cv::WINDOW_NORMAL);
    const auto parts = FindLibraryWindow(static_cast<QWidget*>(cvGetWindowHandle("Forma")));
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->actions.size(), 11u);
    EXPECT_EQ(parts->shortcuts.size(), 11u);
    EXPECT_NE(parts->status, nullptr);
    cv::destroyWindow("Forma");
}

// Done at start-up, before any window: it must open none, and the first run still gets its own.
TEST(PreviewWindow, PreparingTheLibraryOpensNoWindow)
{
    const int before = static_cast<int>(QApplication::topLevelWidgets().size());
    HighguiPreview::PrepareLibrary();
    QApplication::processEvents();
    EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), before);
    EXPECT_EQ(cvGetWindowHandle("Cinco"), nullptr);

    HighguiPreview preview("Cinco");
    RunWith(preview, 3);
    ASSERT_NE(preview.window(), nullptr);
    EXPECT_TRUE(preview.window()->isVisible());
    EXPECT_TRUE(preview.parts().has_value());
    cv::destroyWindow("Cinco");
}

TEST(PreviewWindow, OneZoomWithSpanishTipsAndNoForeignCommands)
{
    HighguiPreview preview("Uno");
    RunWith(preview, 3);
    ASSERT_NE(preview.window(), nullptr);
    const auto& parts = preview.parts();
    ASSERT_TRUE(parts.has_value());
    for (const LibraryAction& kept : parts->actions) {
        SCOPED_TRACE(kept.action->text().toStdString());
        if (kept.command == ViewCommand::Remove) {
            EXPECT_FALSE(kept.action->isVisible());
        } else {
            EXPECT_TRUE(kept.action->isVisible());
            EXPECT_FALSE(kept.action->toolTip().contains(QLatin1String("Zoom")));
            EXPECT_FALSE(kept.action->toolTip().contains(QLatin1String("Panning")));
        }
    }
    for (const LibraryShortcut& kept : parts->shortcuts) {
        EXPECT_EQ(kept.shortcut->isEnabled(), kept.command != ViewCommand::Remove)
            << kept.shortcut->key().toString().toStdString();
    }
    // The library's Ctrl++ zooms the preview's view, not the library's picture.
    const double before = preview.navigation().scale();
    for (const LibraryShortcut& kept : parts->shortcuts) {
        if (kept.command == ViewCommand::ZoomIn) {
            emit kept.shortcut->activated();
        }
    }
    EXPECT_GT(preview.navigation().scale(), before);
    cv::destroyWindow("Uno");
}

TEST(PreviewWindow, ShowsTheResultWholeThenItsRealPixels)
{
    HighguiPreview preview("Dos");
    const cv::Mat result = RunWith(preview, 10);  // 1000 x 750
    QWidget* viewport = Viewport(preview);
    const ViewNavigation& nav = preview.navigation();
    ASSERT_LT(nav.scale(), 1.0);
    const ViewPlacement whole = nav.Placement();
    // The screen shows the frame, and the frame is the area mean of the result.
    const cv::Mat painted = Painted(viewport);
    ASSERT_EQ(painted.size(), preview.frame().size());
    EXPECT_EQ(cv::norm(painted, Frame(preview), cv::NORM_INF), 0.0);
    const cv::Size shown(int(result.cols * whole.scale), int(result.rows * whole.scale));
    const cv::Rect inView(int(std::round(-whole.left * whole.scale)),
                          int(std::round(-whole.top * whole.scale)), shown.width, shown.height);
    cv::Mat expected;
    cv::resize(result, expected, shown, 0, 0, cv::INTER_AREA);
    // The fitted scale is no whole fraction: compare away from the result's edges.
    const cv::Rect inner(2, 2, shown.width - 4, shown.height - 4);
    EXPECT_LE(cv::norm(Frame(preview)(inView)(inner), expected(inner), cv::NORM_INF), 2.0);

    // "1": every pixel exactly the result's.
    QTest::keyClick(preview.window()->findChild<QAbstractScrollArea*>(), Qt::Key_1);
    ASSERT_EQ(nav.scale(), 1.0);
    const ViewPlacement real = nav.Placement();
    const cv::Rect region(int(real.left), int(real.top), preview.frame().cols, preview.frame().rows);
    ASSERT_TRUE(cv::Rect(0, 0, result.cols, result.rows).contains(region.br() - cv::Point(1, 1)));
    EXPECT_EQ(cv::norm(Painted(viewport), result(region), cv::NORM_INF), 0.0);

    // The wheel zooms around the pointer; the status line names the zoom and the patch.
    const QPoint pointer(120, 90);
    // The view counts device pixels: on a scaled screen, more than the widget's own.
    const double ratio = viewport->devicePixelRatioF();
    const cv::Point2d at(pointer.x() * ratio, pointer.y() * ratio);
    const cv::Point2d under = nav.ResultPoint(at);
    QWheelEvent wheel(QPointF(pointer), QPointF(viewport->mapToGlobal(pointer)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    EXPECT_DOUBLE_EQ(nav.scale(), ViewNavigation::kStep);
    const cv::Point2d after = nav.ResultPoint(at);
    EXPECT_NEAR(after.x, under.x, 1.0);
    EXPECT_NEAR(after.y, under.y, 1.0);
    MoveMouse(viewport, pointer);
    const QString status = preview.window()->findChild<QStatusBar*>()->findChild<QLabel*>()->text();
    const QString patch =
        QStringLiteral("fila %1, columna %2").arg(int(after.y) / 75 + 1).arg(int(after.x) / 100 + 1);
    EXPECT_TRUE(status.startsWith(QStringLiteral("Zoom 125 %"))) << status.toStdString();
    EXPECT_TRUE(status.endsWith(patch)) << status.toStdString();

    // Dragging moves the picture with the pointer.
    const ViewPlacement beforeDrag = nav.Placement();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, pointer);
    MoveMouse(viewport, pointer + QPoint(-50, -20), Qt::LeftButton);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, pointer + QPoint(-50, -20));
    EXPECT_NEAR(nav.Placement().left - beforeDrag.left, 50 * ratio / nav.scale(), 1.0);
    EXPECT_NEAR(nav.Placement().top - beforeDrag.top, 20 * ratio / nav.scale(), 1.0);

    // "0" shows it whole again.
    QTest::keyClick(preview.window()->findChild<QAbstractScrollArea*>(), Qt::Key_0);
    EXPECT_DOUBLE_EQ(nav.scale(), whole.scale);
    cv::destroyWindow("Dos");
}

TEST(PreviewWindow, AZoomChosenDuringARunIsKeptAndEndsWithTheResultsPixels)
{
    // Passes the run on to the preview, slowly enough for several refreshes, and presses "1"
    // part of the way through: the rows of later patches are rendered beside the run.
    class Zooming : public PreviewSink {
    public:
        explicit Zooming(HighguiPreview& preview) : preview_(preview) {}
        void Begin(const PatchworkGeometry& g, const cv::Mat& tile) override { preview_.Begin(g, tile); }
        void PatchDone(int row, int column, const PatchOffset& offset) override
        {
            if (++patches_ == 200) {
                QTest::keyClick(preview_.window()->findChild<QAbstractScrollArea*>(), Qt::Key_1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            preview_.PatchDone(row, column, offset);
        }
        void Finish() override { preview_.Finish(); }

    private:
        HighguiPreview& preview_;
        int patches_ = 0;
    };
    HighguiPreview preview("Cuatro");
    Zooming zooming(preview);
    ComposeHooks hooks;
    hooks.preview = &zooming;
    hooks.dispatchEvents = [] { QApplication::processEvents(); };
    const cv::Mat result = ComposePatchwork(Picture(), 40, hooks);  // 4000 x 3000
    QApplication::processEvents();
    const ViewNavigation& nav = preview.navigation();
    ASSERT_EQ(nav.scale(), 1.0);
    const ViewPlacement real = nav.Placement();
    const cv::Rect region(int(real.left), int(real.top), preview.frame().cols, preview.frame().rows);
    ASSERT_TRUE(cv::Rect(0, 0, result.cols, result.rows).contains(region.br() - cv::Point(1, 1)));
    EXPECT_EQ(cv::norm(Frame(preview), result(region), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(Painted(Viewport(preview)), Frame(preview), cv::NORM_INF), 0.0);
    cv::destroyWindow("Cuatro");
}

TEST(PreviewWindow, TheWholeResultIsShownAgainAsItWasUntilAnotherRunComes)
{
    HighguiPreview preview("Seis");
    QAbstractScrollArea* view = nullptr;
    cv::Mat kept;
    // Two runs of different pictures of one size: "0" after "+" shows each run's own whole
    // result, exactly as it was, never the other's.
    for (const bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "second run" : "first run");
        ComposeHooks hooks;
        hooks.preview = &preview;
        hooks.dispatchEvents = [] { QApplication::processEvents(); };
        cv::Mat picture = Picture();
        if (flipped) {
            cv::flip(picture, picture, 1);
        }
        ComposePatchwork(picture, 10, hooks);
        QApplication::processEvents();
        view = preview.window()->findChild<QAbstractScrollArea*>();
        const double whole = preview.navigation().scale();
        const cv::Mat shown = Frame(preview);
        if (!kept.empty()) {
            EXPECT_GT(cv::norm(shown, kept, cv::NORM_INF), 0.0);
        }
        QTest::keyClick(view, Qt::Key_Plus);
        ASSERT_GT(preview.navigation().scale(), whole);
        QTest::keyClick(view, Qt::Key_0);
        ASSERT_EQ(preview.navigation().scale(), whole);
        EXPECT_EQ(cv::norm(Frame(preview), shown, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(Painted(Viewport(preview)), shown, cv::NORM_INF), 0.0);
        kept = shown;
    }
    cv::destroyWindow("Seis");
}

TEST(PreviewWindow, ANewRunStartsWholeAndAClosedWindowComesBack)
{
    HighguiPreview preview("Tres");
    RunWith(preview, 10);
    QTest::keyClick(preview.window()->findChild<QAbstractScrollArea*>(), Qt::Key_1);
    ASSERT_EQ(preview.navigation().scale(), 1.0);
    preview.ResultSaved(QStringLiteral("/tmp/carpeta/paisaje-vitral.png"));
    EXPECT_EQ(preview.window()->findChild<QStatusBar*>()->findChild<QLabel*>()->text(),
              QStringLiteral("Guardado en paisaje-vitral.png"));

    preview.window()->close();
    ASSERT_FALSE(preview.window()->isVisible());
    RunWith(preview, 2);
    ASSERT_NE(preview.window(), nullptr);
    EXPECT_TRUE(preview.window()->isVisible());
    EXPECT_LT(preview.navigation().scale(), 1.0 + 1e-12);
    EXPECT_EQ(preview.navigation().scale(), preview.navigation().FitScale());
    // A new run says nothing of the last one's file.
    EXPECT_TRUE(preview.window()->findChild<QStatusBar*>()->findChild<QLabel*>()->text().isEmpty());
    cv::destroyWindow("Tres");
}

}  // namespace
}  // namespace vitralis

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests, as the build does, needs no application: what Qt's platform keeps
    // until exit would be reported as leaked there, outside ctest's suppressions.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
