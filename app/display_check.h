// Whether the window system can be reached, asked before the application object is made:
// Qt 5 aborts inside QApplication's constructor when its platform cannot connect.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vitralis {

// The X display Qt is bound to open, as the arguments (after the program name) and the
// environment name it: the display name ("" for $DISPLAY unset), or nullopt when Qt may take
// some other platform (another -platform or QT_QPA_PLATFORM, a fallback list that is not all
// X, or no platform named in a Wayland session), which is left to Qt.
std::optional<std::string> XDisplayQtNeeds(const std::vector<std::string>& arguments);

// Whether an X client can connect to `display` ("" for $DISPLAY).
bool CanOpenXDisplay(const std::string& display);

// The line for standard error when `display` cannot be opened.
std::string NoDisplayMessage(const std::string& display);

}  // namespace vitralis
