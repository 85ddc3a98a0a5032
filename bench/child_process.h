// Runs a whole program as a child and measures it the way the kernel accounts for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vitralis::bench {

struct ChildRun {
    int exitStatus = -1;  // the child's exit code, or -1 when it did not exit normally
    double wallSeconds = 0;
    std::uint64_t peakResidentBytes = 0;  // the child's own peak, as /usr/bin/time reports it
};

// Runs argv[0] (a path) with the given arguments under /usr/bin/time, its standard output
// sent to /dev/null, and waits for it. Throws std::runtime_error when it cannot be started.
//
// Why the detour: a child spawned straight from this process starts with this process's
// peak as its own (the kernel carries the peak over exec), so a large benchmark process
// would hide the child's figure. /usr/bin/time is small and forks the program afresh.
ChildRun RunChild(const std::vector<std::string>& argv);

}  // namespace vitralis::bench
