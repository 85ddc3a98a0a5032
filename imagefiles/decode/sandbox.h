// The file-system half of the decode child's sandbox, entered once the picture has come and
// before a byte of it is read; the system-call filter (syscall_filter.h) is in by then.
#pragma once

namespace vitralis {

// Where the kernel has Landlock (used at most at ABI `landlockAbiAtMost`, -1 for the kernel's
// own): opening only the picture and the folders the image library's decoders are loaded
// from. Without Landlock, the filter keeps opening to reading, but anything the user may read
// can be read. Needs no_new_privs. False when Landlock is there but refused the rules.
bool RestrictOpeningToPictureAndDecoders(int pictureFd, int landlockAbiAtMost);

// Once no decoder is left to load: opening the picture only (a second Landlock layer).
bool NarrowSandboxToPicture(int pictureFd, int landlockAbiAtMost);

}  // namespace vitralis
