// Texts of the window that are not in its form description.
#pragma once

namespace vitralis::texts {

inline constexpr const char* kApplicationTitle = "Vitralis de imágenes";
inline constexpr const char* kOkButton = "OK";

}  // namespace vitralis::texts
