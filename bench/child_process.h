// Runs a whole program as a child and measures it the way the kernel accounts for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vitralis::bench {

struct ChildRun {
    int exitStatus = -1;  // the child's exit code, or -1 when it did not exit normally
    double wallSeconds = 0;
    std::uint64_t peakResidentBytes = 0;  // the child's own peak (ru_maxrss)
};

// Starts argv[0] with the given arguments (no shell), its standard output sent to
// /dev/null, and waits for it. Throws std::runtime_error when it cannot be started.
ChildRun RunChild(const std::vector<std::string>& argv);

}  // namespace vitralis::bench
