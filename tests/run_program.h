// Another program run to its end, started with posix_spawn: nothing of ours runs in the child.
#pragma once

#include <string>
#include <vector>

namespace vitralis::testing {

struct ProgramRun {
    bool exited = false;  // false: killed by a signal, or never started
    int status = -1;      // the exit status when it exited
    std::string output;   // what it wrote on standard output
};

// `arguments[0]` is the program's path.
ProgramRun RunProgram(const std::vector<std::string>& arguments);

}  // namespace vitralis::testing
