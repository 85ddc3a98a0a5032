/*
 * Takes apart the image library's Qt window so the preview can drive it. FindLibraryWindow accepts
 * the window only when it is made exactly as this code expects: one scroll area, one tool bar, one
 * status bar holding one label, and actions and shortcuts that each pair with an entry of
 * kCommands. TranslateLibraryWindow then uses those pairs to give each kept action its Spanish
 * text and to hide or turn off the removed ones.
 */
#include "app/preview/library_window.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QLabel>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QWidget>

namespace vitralis {

namespace {

// The library's actions by the start of their English text, its shortcuts by their keys, and
// what each becomes here.
struct Command {
    ViewCommand command;
    const char* libraryText;
    const char* libraryKeys;
    const char* text;      // Spanish, with the plain key that does the same
    const char* iconText;  // on the tool bar, where the library gives the action no icon
};
// Eleven entries; the three Remove ones share a command, so counts below are compared with the
// table's size, not with the number of commands.
constexpr Command kCommands[] = {
    {ViewCommand::PanLeft, "Panning left", "Ctrl+Left", "Desplazar a la izquierda (\u2190)", "\u2190"},
    {ViewCommand::PanRight, "Panning right", "Ctrl+Right", "Desplazar a la derecha (\u2192)", "\u2192"},
    {ViewCommand::PanUp, "Panning up", "Ctrl+Up", "Desplazar hacia arriba (\u2191)", "\u2191"},
    {ViewCommand::PanDown, "Panning down", "Ctrl+Down", "Desplazar hacia abajo (\u2193)", "\u2193"},
    {ViewCommand::OneToOne, "Zoom x1", "Ctrl+Z", "Tama\u00f1o real, 1:1 (1)", "1:1"},
    {ViewCommand::Fit, "Zoom x30", "Ctrl+X", "Imagen completa (0)", "Completa"},
    {ViewCommand::ZoomIn, "Zoom in", "Ctrl++", "Acercar (+)", "+"},
    {ViewCommand::ZoomOut, "Zoom out", "Ctrl+-", "Alejar (-)", "-"},
    {ViewCommand::Remove, "Save current image", "Ctrl+S", nullptr, nullptr},
    {ViewCommand::Remove, "Copy image to clipboard", "Ctrl+C", nullptr, nullptr},
    {ViewCommand::Remove, "Display properties window", "Ctrl+P", nullptr, nullptr},
};

}  // namespace

std::optional<LibraryWindow> FindLibraryWindow(QWidget* window)
{
    // The check is by the widget's class name, so another widget type yields nothing before any
    // child is searched.
    if (window == nullptr || !window->inherits("CvWindow")) {
        return std::nullopt;
    }
    LibraryWindow parts;
    parts.window = window;
    const auto views = window->findChildren<QAbstractScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    const auto toolBars = window->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly);
    const auto statusBars = window->findChildren<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    // Only direct children count, and more than one of any part is as unknown as none.
    if (views.size() != 1 || toolBars.size() != 1 || statusBars.size() != 1) {
        return std::nullopt;
    }
    parts.view = views.front();
    parts.toolBar = toolBars.front();
    // This search is not limited to direct children: any single label anywhere under the status
    // bar is taken as the status line.
    const auto labels = statusBars.front()->findChildren<QLabel*>();
    if (labels.size() != 1) {
        return std::nullopt;
    }
    parts.status = labels.front();
    // Every action and every shortcut of the window must be one this program knows, and
    // each known one must be there once.
    const auto actions = window->findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly);
    const auto shortcuts = window->findChildren<QShortcut*>(QString(), Qt::FindDirectChildrenOnly);
    const int known = static_cast<int>(std::size(kCommands));
    // With eleven entries, exactly eleven actions and eleven shortcuts must be direct children.
    if (actions.size() != known || shortcuts.size() != known) {
        return std::nullopt;
    }
    // Each entry adds every action whose text begins with its text and every shortcut with its
    // keys, so the totals here only stay at eleven when the matches add up to one per entry.
    for (const Command& command : kCommands) {
        for (QAction* action : actions) {
            if (action->text().startsWith(QLatin1String(command.libraryText))) {
                parts.actions.push_back({action, command.command});
            }
        }
        for (QShortcut* shortcut : shortcuts) {
            if (shortcut->key() == QKeySequence(QLatin1String(command.libraryKeys))) {
                parts.shortcuts.push_back({shortcut, command.command});
            }
        }
    }
    if (static_cast<int>(parts.actions.size()) != known ||
        static_cast<int>(parts.shortcuts.size()) != known) {
        return std::nullopt;
    }
    return parts;
}

void TranslateLibraryWindow(const LibraryWindow& parts)
{
    for (const LibraryAction& kept : parts.actions) {
        QAction* action = kept.action;
        if (kept.command == ViewCommand::Remove) {
            action->setVisible(false);
            action->setEnabled(false);
            continue;
        }
        // Every command other than Remove has one entry in the table, so each kept action gets its
        // text once.
        for (const Command& command : kCommands) {
            if (command.command == kept.command) {
                action->setText(QString::fromUtf8(command.text));
                action->setToolTip(QString::fromUtf8(command.text));
                action->setIconText(QString::fromUtf8(command.iconText));
            }
        }
    }
    for (const LibraryShortcut& shortcut : parts.shortcuts) {
        // Kept shortcuts are turned on again and removed ones off, whatever state the library left
        // them in.
        shortcut.shortcut->setEnabled(shortcut.command != ViewCommand::Remove);
    }
}

}  // namespace vitralis
