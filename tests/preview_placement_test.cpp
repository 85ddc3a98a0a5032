// Where the preview window goes, for screens and main windows of several shapes: rows whose
// rectangle is worked out from the rule by hand, and the rule itself checked on many layouts.
#include <QtTest>

#include <algorithm>

#include "app/preview_placement.h"

namespace {

// A frame of 1 px with a 21 px title bar, and 48 px of tool and status bars: 2 x 70 around
// the picture.
vitralis::PreviewLayout TestLayout()
{
    vitralis::PreviewLayout layout;
    layout.frame = QMargins(1, 21, 1, 1);
    layout.chrome = QSize(0, 48);
    return layout;
}

const QSize kAround(2, 70);

long long Area(const QRect& rect)
{
    return rect.isEmpty() ? 0 : static_cast<long long>(rect.width()) * rect.height();
}

}  // namespace

class PreviewPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void placement_data();
    void placement();
    void rule_data();
    void rule();
};

void PreviewPlacementTest::placement_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("mainFrame");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QRect>("expected");
    QTest::addColumn<QSize>("leastView");
    const int gap = vitralis::kPreviewGap;
    const QRect screen(0, 0, 1280, 1024);
    const QRect centred(475, 404, 331, 198);  // right edge 805, centre (640, 502)

    // The band on the right is 1280 - (806 + gap) = 466 wide, 1024 high: the picture gets
    // 464 x 954, so 3000 x 2250 is scaled to 464 wide, 2250 * 464 / 3000 = 348 high. The left
    // band is one pixel wider, not an eighth: the right one stays.
    QTest::newRow("large result: beside, on the right, scaled to the band's width")
        << screen << centred << QSize(3000, 2250) << QRect(806 + gap, 502 - (348 + 70) / 2, 464 + 2, 348 + 70)
        << QSize();
    QTest::newRow("small result: at its own size, never enlarged")
        << screen << centred << QSize(300, 200) << QRect(806 + gap, 502 - (200 + 70) / 2, 300 + 2, 200 + 70)
        << QSize();
    // One patch: smaller than a picture beside is wanted to be, but shown whole there.
    QTest::newRow("result smaller than the smallest preview: beside, at its own size")
        << screen << centred << QSize(100, 75) << QRect(806 + gap, 502 - (75 + 70) / 2, 100 + 2, 75 + 70)
        << QSize();
    // The same with a least room for the picture: the window is that size, the picture in it.
    QTest::newRow("one patch, with a least view: the least view, beside")
        << screen << centred << QSize(100, 75) << QRect(806 + gap, 502 - (240 + 70) / 2, 360 + 2, 240 + 70)
        << QSize(360, 240);
    QTest::newRow("large result, with a least view: as without it")
        << screen << centred << QSize(3000, 2250) << QRect(806 + gap, 502 - (348 + 70) / 2, 464 + 2, 348 + 70)
        << QSize(360, 240);
    // Nothing on the right; on the left, 949 - gap = 941 wide: 939 x floor(2250 * 939 / 3000)
    // = 939 x 704, against the band's right end.
    QTest::newRow("main window at the right edge: on the left")
        << screen << QRect(949, 404, 331, 198) << QSize(3000, 2250)
        << QRect(949 - gap - (939 + 2), 502 - (704 + 70) / 2, 939 + 2, 704 + 70) << QSize();
    // Beside, 464 x 116; below (from 198 + gap, 818 high), 1278 x floor(1000 * 1278 / 4000)
    // = 1278 x 319, far larger; centred on x = 640, it fills the width.
    QTest::newRow("panorama under a main window at the top: below, centred on it")
        << screen << QRect(475, 0, 331, 198) << QSize(4000, 1000) << QRect(0, 198 + gap, 1278 + 2, 319 + 70)
        << QSize();
    // Beside is 92 px, below 42 px: no side shows 160 px. A quarter of the screen, 400 x 300,
    // leaves 398 x 230 for the picture: floor(3000 * 230 / 2250) = 306 x 230. Of the four
    // corners, the bottom right one covers the least of the main window (208 x 250).
    QTest::newRow("no room beside: a quarter of the screen where it covers least")
        << QRect(0, 0, 800, 600) << QRect(0, 0, 700, 550) << QSize(3000, 2250)
        << QRect(800 - (306 + 2), 600 - (230 + 70), 306 + 2, 230 + 70) << QSize();
    // Right of the main window, 994 high: 924 for the picture, floor(600 * 924 / 4000) = 138
    // wide; centred on y = 128 it would rise above the panel, so it starts at its bottom.
    QTest::newRow("desktop with a panel: inside the available area")
        << QRect(0, 30, 1280, 994) << QRect(475, 30, 331, 198) << QSize(600, 4000)
        << QRect(806 + gap, 30, 138 + 2, 924 + 70) << QSize();
}

void PreviewPlacementTest::placement()
{
    QFETCH(QRect, available);
    QFETCH(QRect, mainFrame);
    QFETCH(QSize, image);
    QFETCH(QRect, expected);
    QFETCH(QSize, leastView);
    vitralis::PreviewLayout layout = TestLayout();
    layout.leastView = leastView;
    QCOMPARE(vitralis::PlacePreview(available, mainFrame, layout, image), expected);
}

// Main windows all over two screens, results of every shape.
void PreviewPlacementTest::rule_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("mainFrame");
    QTest::addColumn<QSize>("image");
    const QRect screens[] = {QRect(0, 0, 1280, 1024), QRect(0, 30, 800, 570), QRect(1920, 0, 1024, 768)};
    const QSize mains[] = {QSize(331, 198), QSize(700, 500)};
    const QSize images[] = {QSize(3000, 2250), QSize(300, 200), QSize(4000, 1000),   QSize(600, 4000),
                            QSize(100, 75),    QSize(1, 1),     QSize(100000, 75000)};
    for (const QRect& screen : screens) {
        for (const QSize& main : mains) {
            for (int column = 0; column < 3; ++column) {
                for (int row = 0; row < 3; ++row) {
                    const QPoint at(screen.left() + column * (screen.width() - main.width()) / 2,
                                    screen.top() + row * (screen.height() - main.height()) / 2);
                    for (const QSize& image : images) {
                        const QRect mainFrame(at, main);
                        QTest::addRow("screen %dx%d+%d+%d, main %dx%d+%d+%d, image %dx%d", screen.width(),
                                      screen.height(), screen.x(), screen.y(), main.width(), main.height(),
                                      at.x(), at.y(), image.width(), image.height())
                            << screen << mainFrame << image;
                    }
                }
            }
        }
    }
}

void PreviewPlacementTest::rule()
{
    QFETCH(QRect, available);
    QFETCH(QRect, mainFrame);
    QFETCH(QSize, image);
    const QRect placed = vitralis::PlacePreview(available, mainFrame, TestLayout(), image);
    QVERIFY(available.contains(placed));

    // The whole result, never enlarged, its shape kept up to the rounding of one side.
    const QSize picture = placed.size() - kAround;
    QVERIFY(picture.width() >= 1 && picture.height() >= 1);
    QVERIFY(picture.width() <= image.width() && picture.height() <= image.height());
    const long long skew = std::abs(static_cast<long long>(picture.width()) * image.height() -
                                    static_cast<long long>(picture.height()) * image.width());
    QVERIFY2(skew <= std::max(image.width(), image.height()), "the picture's shape is not the result's");

    // Where some side of the main window has room for the picture at kMinSide pixels on its
    // longer side (or whole, if smaller), the preview goes there, a gap away from the main window.
    const QSize smallest =
        image.scaled(vitralis::kMinSide, vitralis::kMinSide, Qt::KeepAspectRatio).boundedTo(image) + kAround;
    const int gap = vitralis::kPreviewGap;
    const QSize free[] = {
        QSize(available.right() - mainFrame.right() - gap, available.height()),
        QSize(mainFrame.left() - available.left() - gap, available.height()),
        QSize(available.width(), available.bottom() - mainFrame.bottom() - gap),
        QSize(available.width(), mainFrame.top() - available.top() - gap),
    };
    const bool roomBeside = std::any_of(std::begin(free), std::end(free), [&](const QSize& band) {
        return band.width() >= smallest.width() && band.height() >= smallest.height();
    });
    if (roomBeside) {
        QVERIFY2(!placed.intersects(mainFrame), "covers the main window though a side had room");
        const bool beside =
            placed.left() == mainFrame.right() + 1 + gap || placed.right() == mainFrame.left() - 1 - gap ||
            placed.top() == mainFrame.bottom() + 1 + gap || placed.bottom() == mainFrame.top() - 1 - gap;
        QVERIFY2(beside, "not beside the main window though a side had room");
        return;
    }
    // Otherwise, no corner of the screen would cover less of it.
    const QPoint corners[] = {
        available.topLeft(),
        QPoint(available.right() + 1 - placed.width(), available.top()),
        QPoint(available.left(), available.bottom() + 1 - placed.height()),
        QPoint(available.right() + 1 - placed.width(), available.bottom() + 1 - placed.height()),
    };
    for (const QPoint& corner : corners) {
        QVERIFY(Area(placed.intersected(mainFrame)) <=
                Area(QRect(corner, placed.size()).intersected(mainFrame)));
    }
}

QTEST_APPLESS_MAIN(PreviewPlacementTest)
#include "preview_placement_test.moc"
