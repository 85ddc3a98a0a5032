// The application's icon, for every window it opens (the preview's included).
#pragma once

#include <QIcon>

namespace vitralis {

// Names the desktop entry, the icon and the metadata that the installation puts in place.
inline constexpr const char* kApplicationId = "io.github.vitralis.Vitralis";

// The sizes the installation puts in the icon theme, built into the program so that it shows
// the same icon also when run from its build folder.
QIcon ApplicationIcon();

}  // namespace vitralis
