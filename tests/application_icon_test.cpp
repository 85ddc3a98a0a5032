// The application's icon: every size the installation ships is built into the program, and
// the windows show it, the preview's included (its library sets no icon of its own).
#include <QApplication>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

#include "app/Unit1.h"
#include "app/application_icon.h"
#include "app/preview/highgui_preview.h"

class ApplicationIconTest : public QObject {
    Q_OBJECT

private slots:
    void everySizeIsBuiltIn();
    void windowsShowIt();
};

void ApplicationIconTest::everySizeIsBuiltIn()
{
    const QIcon icon = vitralis::ApplicationIcon();
    const QList<QSize> sizes = {{16, 16}, {22, 22}, {24, 24},   {32, 32},
                                {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    QCOMPARE(icon.availableSizes(), sizes);
    for (const QSize& size : sizes) {
        const QImage image = icon.pixmap(size).toImage();
        QCOMPARE(image.size(), size);
        // The panes are opaque and coloured: neither an empty nor a grey stand-in.
        const QColor pane = image.pixelColor(size.width() * 13 / 32, size.height() * 13 / 32);
        QCOMPARE(pane.alpha(), 255);
        QVERIFY(pane.saturation() > 100);
    }
}

void ApplicationIconTest::windowsShowIt()
{
    QApplication::setWindowIcon(vitralis::ApplicationIcon());
    const QImage expected = QApplication::windowIcon().pixmap(32, 32).toImage();

    vitralis::HighguiPreview preview("Resultado");
    TForm1 form(&preview);
    form.show();
    // As the preview opens its window.
    cv::namedWindow(preview.windowName(), cv::WINDOW_NORMAL);
    cv::imshow(preview.windowName(), cv::Mat(6, 8, CV_8UC3, cv::Scalar(40, 120, 200)));
    QApplication::processEvents();
    QWidget* previewWindow = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "Resultado") {
            previewWindow = widget;
        }
    }
    QVERIFY(previewWindow != nullptr);
    QCOMPARE(form.windowIcon().pixmap(32, 32).toImage(), expected);
    QCOMPARE(previewWindow->windowIcon().pixmap(32, 32).toImage(), expected);
    cv::destroyAllWindows();
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ApplicationIconTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "application_icon_test.moc"
