// Closing a modal window under a window manager that frames it.
#pragma once

class QWidget;

namespace vitralis {

// Unmaps `window` and waits, briefly, until the window manager has taken its frame off the
// screen. Qt looks for the window under the pointer when a modal window hides, walking down
// from the root window; a frame the window manager destroys during that walk makes the X
// server report a BadWindow error. Call just before the window hides; does nothing off X11,
// for a hidden window, or where no window manager frames it.
void ReleaseFrameBeforeHiding(QWidget& window);

}  // namespace vitralis
