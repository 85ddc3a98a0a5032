#include "app/transient_for.h"

#include <QWidget>
#include <QWindow>

namespace vitralis {

void MakeTransientFor(QWidget& window, const QWidget* owner)
{
    if (owner == nullptr || !owner->isVisible() || owner->windowHandle() == nullptr) {
        return;
    }
    // A widget without a parent widget leaves its window's transient parent alone when the
    // window is made and shown, so the one set here is what the window manager is told.
    window.winId();
    window.windowHandle()->setTransientParent(owner->windowHandle());
}

}  // namespace vitralis
