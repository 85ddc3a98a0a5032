/*
 * Filters application-wide only during RefuseQueued, so queued input flows through it once; user
 * input aimed at the window or its descendants is swallowed, and everything else passes on.
 */
#include "app/TInputGate.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

}  // namespace

TInputGate::TInputGate(QWidget& window) : QObject(&window), window_(window) {}

void TInputGate::RefuseQueued()
{
    QApplication::instance()->installEventFilter(this);
    // sync() processes pending events, round-trips to the window system, then processes what came
    // back, all while the filter is installed.
    QGuiApplication::sync();
    QApplication::instance()->removeEventFilter(this);
}

bool TInputGate::eventFilter(QObject* watched, QEvent* event)
{
    if (!IsUserInput(event->type())) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || (widget != &window_ && !window_.isAncestorOf(widget))) {
        return false;
    }
    // Only presses beep and signal, so one click makes one beep, not two.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) {
        QApplication::beep();
        emit refused();
    }
    return true;
}
