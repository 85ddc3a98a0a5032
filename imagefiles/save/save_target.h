// Where a save really goes: the file a name stands for once its links are followed.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace vitralis {

struct SaveTarget {
    std::string folder;                  // the final file's folder, "." for the current one
    std::string fileName;                // the final file's name in it
    std::optional<mode_t> existingMode;  // the permission bits of the file replaced, if one is
};

// Follows `name` through any chain of symbolic links (relative ones from the link's own
// folder) to the file to write. A link that leads nowhere names the file to create there.
// Nothing when the name ends at anything but a regular file or nothing (a folder, a FIFO, a
// device, a socket), at a link loop, or at a path that cannot be looked at.
std::optional<SaveTarget> ResolveSaveTarget(const std::string& name);

}  // namespace vitralis
