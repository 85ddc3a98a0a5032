// The image library's window "Resultado", as its Qt widgets make it: what the preview takes
// over so that it shows one zoom, its own, in Spanish.
#pragma once

#include <optional>
#include <vector>

class QAbstractScrollArea;
class QAction;
class QLabel;
class QShortcut;
class QToolBar;
class QWidget;

namespace vitralis {

// What the user can ask of the view; the library's own commands are taken over by these or
// removed (saving or copying the view on screen, its properties dialog).
enum class ViewCommand { PanLeft, PanRight, PanUp, PanDown, OneToOne, Fit, ZoomIn, ZoomOut, Remove };

struct LibraryAction {
    QAction* action;
    ViewCommand command;
};
struct LibraryShortcut {
    QShortcut* shortcut;
    ViewCommand command;
};

struct LibraryWindow {
    QWidget* window = nullptr;
    QAbstractScrollArea* view = nullptr;  // the picture's view; its viewport is painted
    QToolBar* toolBar = nullptr;
    QLabel* status = nullptr;  // the status line
    std::vector<LibraryAction> actions;
    std::vector<LibraryShortcut> shortcuts;
};

// The parts of the library's window, or nothing when it is not made as this program knows it
// (another version of the library): the preview then shows the whole result the plain way.
std::optional<LibraryWindow> FindLibraryWindow(QWidget* window);

// Gives every kept action the command's Spanish text and tool tip, hides the removed ones and
// turns off their shortcuts. Their signals are the caller's to connect.
void TranslateLibraryWindow(const LibraryWindow& parts);

}  // namespace vitralis
