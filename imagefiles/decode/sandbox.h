// The decode child's sandbox, entered before it reads a byte of the picture.
#pragma once

namespace vitralis {

// What the child can do once it is in: the system calls of syscall_filter.h, and, where the
// kernel has Landlock (used at most at ABI `landlockAbiAtMost`, -1 for the kernel's own),
// opening only the picture and the folders the image library's decoders are loaded from.
// Without Landlock, opening is for reading only, but anything the user may read can be read.
// False when any part could not be installed.
bool EnterSandbox(int pictureFd, int socketFd, int landlockAbiAtMost);

// Once no decoder is left to load: opening the picture only (a second Landlock layer).
bool NarrowSandboxToPicture(int pictureFd, int landlockAbiAtMost);

}  // namespace vitralis
