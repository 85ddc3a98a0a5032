// Why a picture could not be loaded, as far as the file itself tells; the command words it.
#pragma once

#include <string>

namespace vitralis {

enum class UnreadableReason {
    Missing,      // no such file
    NotAFile,     // a folder, a device, ...
    NoAccess,     // the file may not be read
    NotAPicture,  // no format the program reads
    CutShort,     // the file ends before its picture does
    Damaged,      // a picture the program reads, but not one it can decode
};

// Looked for after a load failed.
UnreadableReason WhyUnreadable(const std::string& fileName);

}  // namespace vitralis
