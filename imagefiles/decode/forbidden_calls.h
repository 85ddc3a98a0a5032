// A test request of the decode child: once the sandbox is up, try one call it forbids.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vitralis {

// The calls a test can ask for by name, tried where the decoder would run: "socket",
// "socketpair", "connect" (to the abstract socket ForbiddenConnectAddress names), "execve"
// (the child itself again, with --report-picture), "ptrace", "signal-program", "fork",
// "write-picture", "create-file" (the picture's name with ".nueva" added), and two that only
// Landlock refuses: "read-other-file" (the picture's name with ".otra" added) and
// "read-library" (the dynamic loader's cache, which a picture our readers decode no longer
// needs).
const std::vector<std::string>& ForbiddenCallNames();

// The abstract socket address the "connect" call tries, for the program of process `program`.
std::string ForbiddenConnectAddress(int program);

// Gets ready, before the sandbox, what the call `name` needs (a socket, the program's name),
// and returns the call, given the picture's descriptor: true when it did what it asked for
// (the filter may end the process instead). Empty for an unknown name.
std::function<bool(int pictureFd)> PrepareForbiddenCall(const std::string& name);

}  // namespace vitralis
