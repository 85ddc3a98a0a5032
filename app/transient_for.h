// Ties a window to the main window, so that the window manager keeps it above it.
#pragma once

class QWidget;

namespace vitralis {

// Makes `window` transient for `owner`'s own window, before `window` is shown. Without it
// Qt names its hidden group leader instead, which a window manager may stack below the main
// window. Does nothing while `owner` is null or not shown.
void MakeTransientFor(QWidget& window, const QWidget* owner);

}  // namespace vitralis
