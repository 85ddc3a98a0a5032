// Where the preview window goes, for screens and main windows of several shapes.
#include <QtTest>

#include "app/preview_placement.h"

class PreviewPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void placement_data();
    void placement();
};

void PreviewPlacementTest::placement_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("mainFrame");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QRect>("expected");
    const QRect screen(0, 0, 1280, 1024);
    const QRect centred(475, 404, 331, 198);  // centre (640, 502)
    // Frames add 2 x 22 and the tool and status bars 48: 2 x 70 around the picture.
    QTest::newRow("large result: beside, on the right, scaled to the band's width")
        << screen << centred << QSize(3000, 2250) << QRect(814, 293, 466, 418);
    QTest::newRow("small result: at its own size, never enlarged")
        << screen << centred << QSize(300, 200) << QRect(814, 367, 302, 270);
    // One patch: smaller than a picture beside is wanted to be, but shown whole there.
    QTest::newRow("result smaller than the smallest preview: beside, at its own size")
        << screen << centred << QSize(100, 75) << QRect(814, 430, 102, 145);
    QTest::newRow("main window at the right edge: on the left")
        << screen << QRect(949, 404, 331, 198) << QSize(3000, 2250) << QRect(0, 115, 941, 774);
    QTest::newRow("panorama under a main window at the top: below, centred on it")
        << screen << QRect(475, 0, 331, 198) << QSize(4000, 1000) << QRect(0, 206, 1280, 389);
    QTest::newRow("no room beside: a quarter of the screen where it covers least")
        << QRect(0, 0, 800, 600) << QRect(0, 0, 700, 550) << QSize(3000, 2250) << QRect(492, 300, 308, 300);
    QTest::newRow("desktop with a panel: inside the available area")
        << QRect(0, 30, 1280, 994) << QRect(475, 30, 331, 198) << QSize(600, 4000)
        << QRect(814, 30, 140, 994);
}

void PreviewPlacementTest::placement()
{
    QFETCH(QRect, available);
    QFETCH(QRect, mainFrame);
    QFETCH(QSize, image);
    QFETCH(QRect, expected);
    vitralis::PreviewLayout layout;
    layout.frame = QMargins(1, 21, 1, 1);
    layout.chrome = QSize(0, 48);
    const QRect placed = vitralis::PlacePreview(available, mainFrame, layout, image);
    QCOMPARE(placed, expected);
    QVERIFY(available.contains(placed));
    QVERIFY(!placed.intersects(mainFrame) || expected.intersects(mainFrame));
}

QTEST_APPLESS_MAIN(PreviewPlacementTest)
#include "preview_placement_test.moc"
