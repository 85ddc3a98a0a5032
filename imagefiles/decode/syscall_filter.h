// The system-call half of the decode child's sandbox.
#pragma once

namespace vitralis {

// From now on this process (and any thread it starts) makes only the system calls that
// decoding needs: memory, threads, reading, its own socket, writing what it already holds open
// (the shared memory it makes), its own limits, and ending. Opening is for reading only.
// Sockets, connecting, running programs and tracing end the process; anything else not let
// through fails with EPERM. Sets no_new_privs. False when the filter could not be installed.
bool InstallSyscallFilter(int socketFd);

}  // namespace vitralis
