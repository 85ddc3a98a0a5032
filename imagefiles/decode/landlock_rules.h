// The file-system half of the decode child's sandbox: Landlock, where the kernel has it.
#pragma once

#include <cstdint>
#include <vector>

namespace vitralis {

// The Landlock ABI version the kernel offers; 0 where it has none or it is turned off.
int LandlockAbi();

// What one rule lets the child do beneath (or with) the file open as `fd`.
struct FileSystemRule {
    enum class Access { ReadFile, ReadAndRunBeneath };
    int fd;
    Access access;
};

// From now on the process may open only what `rules` allow, using at most ABI version
// `abi` (the kernel's or less). Each call adds a layer, so later calls can only narrow what
// earlier ones allowed. Needs no_new_privs set. True where `abi` is 0: there is nothing to
// restrict with.
bool RestrictFileSystem(const std::vector<FileSystemRule>& rules, int abi);

}  // namespace vitralis
