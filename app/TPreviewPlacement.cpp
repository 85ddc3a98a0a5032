#include "app/TPreviewPlacement.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QBoxLayout>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "app/preview/highgui_preview.h"
#include "app/preview_placement.h"

TPreviewPlacement::TPreviewPlacement(QWidget& mainWindow, QString previewName)
    : mainWindow_(mainWindow), previewName_(std::move(previewName))
{
    QApplication::instance()->installEventFilter(this);
}

TPreviewPlacement::~TPreviewPlacement()
{
    QApplication::instance()->removeEventFilter(this);
}

bool TPreviewPlacement::eventFilter(QObject* watched, QEvent* event)
{
    // Sent before the window is mapped, each time it is opened or brought back after the
    // user closed it; a show that comes from the window system (a restore) changes nothing.
    if (event->type() == QEvent::Show && !event->spontaneous()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->isWindow() && widget != &mainWindow_ &&
            widget->objectName() == previewName_) {
            Place(*widget);
        }
    }
    // Some window managers leave the keyboard nowhere when the active window closes: give it
    // back to the main window, as the user expects.
    if (event->type() == QEvent::Close && event->spontaneous()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->isWindow() && widget->objectName() == previewName_ &&
            widget->isActiveWindow()) {
            QTimer::singleShot(0, &mainWindow_, [this] {
                if (mainWindow_.isVisible()) {
                    mainWindow_.activateWindow();
                }
            });
        }
    }
    return false;
}

void TPreviewPlacement::PlaceAgain()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != &mainWindow_ && widget->objectName() == previewName_ && widget->isVisible()) {
            Place(*widget);
        }
    }
}

void TPreviewPlacement::Place(QWidget& preview)
{
    // The window manager then leaves the focus where it is: the next Enter goes to the
    // main window's button.
    preview.setAttribute(Qt::WA_ShowWithoutActivating);
    if (QWindow* window = preview.windowHandle()) {
        window->setProperty("_q_showWithoutActivating", true);
    }

    const QScreen* screen = mainWindow_.screen();
    if (screen == nullptr) {
        return;
    }
    vitralis::PreviewLayout layout;
    layout.leastView =
        QSize(vitralis::HighguiPreview::kLeastViewWidth, vitralis::HighguiPreview::kLeastViewHeight);
    // The preview's frame is not known before it is mapped; the main window's is the best
    // guess, as the same window manager draws both.
    const QRect outer = mainWindow_.frameGeometry();
    const QRect inner = mainWindow_.geometry();
    layout.frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                            outer.right() - inner.right(), outer.bottom() - inner.bottom());
    // The picture is drawn in a scroll-area view, in a column with the tool bar and the status
    // bar, which keep their natural heights.
    const auto* view = preview.findChild<QAbstractScrollArea*>();
    if (const auto* column = qobject_cast<QBoxLayout*>(preview.layout());
        view != nullptr && column != nullptr && column->direction() == QBoxLayout::TopToBottom) {
        for (int i = 0; i < column->count(); ++i) {
            QLayoutItem* item = column->itemAt(i);
            if (item->widget() != view) {
                layout.chrome.rheight() += item->sizeHint().height();
            }
        }
    }
    const QRect frame =
        vitralis::PlacePreview(screen->availableGeometry(), mainWindow_.frameGeometry(), layout, imageSize_);
    // Placed by its contents: the window manager puts its frame around them.
    preview.setGeometry(frame.marginsRemoved(layout.frame));
}
