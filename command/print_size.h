// What a print resolution makes of a result, in the user's words.
#pragma once

#include <string>

namespace vitralis {

// The size a width x height result prints at, at `dotsPerInch`, in centimetres to a tenth.
std::string PrintSizeNote(int dotsPerInch, int width, int height);

// That the format of `fileName` holds no resolution, and the result goes without it.
std::string ResolutionNotHeldNote(const std::string& fileName, int dotsPerInch);

}  // namespace vitralis
