// Modules of the program's own, loaded on first use from beside the running program.
#pragma once

#include <initializer_list>

namespace vitralis {

// dlopen of `fileName` in the first of `folders` (relative to the program's folder) that holds
// it, local and resolved at once; nullptr when none does or it cannot be loaded.
void* OpenProgramModule(std::initializer_list<const char*> folders, const char* fileName);

}  // namespace vitralis
