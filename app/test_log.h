// What the window showed and how each click of the button ended, for the end-to-end test,
// which cannot read a widget's text from outside. Off unless VITRALIS_TEST_LOG names a file.
#pragma once

#include <QRect>
#include <QString>

namespace vitralis {

enum class RunOutcome;

// Each appends one line to that file, its fields apart by tabs.
// "message", the box's text and its informative text.
void LogMessageBox(const QString& text, const QString& detail);
// "run" and what the command did: "saved", "busy", ...
void LogRunOutcome(RunOutcome outcome);
// "view", where the preview's picture is on the screen (x, y, width, height in device pixels)
// and what it shows: the result point at its top-left corner and the zoom.
void LogPreviewView(const QRect& onScreen, double left, double top, double scale);

}  // namespace vitralis
