// Where the running program lives: its helper program and modules are found relative to it,
// at the same place in the build tree as installed.
#pragma once

#include <string>

namespace vitralis {

// The running program's folder with its final '/', or empty when it cannot be told.
std::string ProgramFolder();

}  // namespace vitralis
