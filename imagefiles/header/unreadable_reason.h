// Why a picture could not be loaded, as far as the file itself tells; the command words it.
#pragma once

#include "imagefiles/header/image_header.h"

namespace vitralis {

enum class UnreadableReason {
    Missing,      // no such file
    NotAFile,     // a folder, a device, ...
    NoAccess,     // the file may not be read
    NotAPicture,  // no format the program reads
    CutShort,     // the file ends before its picture does
    Damaged,      // a picture the program reads, but not one it can decode
    ReadFailed,   // the system failed to read it: the failure's errno says why
};

// What the header read before a decode tells of a file that then did not decode.
UnreadableReason ReasonFromHeader(const ImageHeader& header);

}  // namespace vitralis
