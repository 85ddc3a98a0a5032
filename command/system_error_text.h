// What an errno means, in the user's words: our own Spanish for the common ones, since the
// C library's texts are Spanish only where the Spanish locale is installed.
#pragma once

#include <string>

namespace vitralis {

// A clause that completes "No se pudo escribir «archivo»: ...", without the final stop.
std::string SystemErrorText(int error);

}  // namespace vitralis
