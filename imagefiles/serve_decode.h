// The decode child's side of one load: receive the opened file, limit itself, decode, answer.
#pragma once

namespace vitralis {

// Waits on `socketFd` for one request, serves it and returns the process's exit status.
// The child's memory and CPU time are limited from the picture's declared size before the
// decoder runs; whatever a decoder does past them ends the child, never the program.
int ServeDecode(int socketFd);

}  // namespace vitralis
