// What the window manager may offer for a window, told through the Motif hints.
#pragma once

class QWidget;

namespace vitralis {

// Announces a window that can only be moved and closed, framed by a title bar with its
// menu: no resize handles and no minimise or maximise box. Qt's own hints always allow
// resizing, and a window manager that reads them draws a maximise box it then cannot use.
// Call after the window's flags are set; does nothing off X11.
void AnnounceMoveAndCloseOnly(QWidget& window);

}  // namespace vitralis
