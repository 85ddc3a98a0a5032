#include "engine/memory_budget.h"

#include <fstream>
#include <limits>
#include <string>

#include <sys/resource.h>

namespace vitralis {

std::uint64_t AvailableMemoryBytes()
{
    std::uint64_t available = std::numeric_limits<std::uint64_t>::max();
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:") {
            available = kib * 1024;
            break;
        }
    }
    // An address-space limit (ulimit -v) binds as hard as physical memory does.
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < available) {
        available = limit.rlim_cur;
    }
    return available;
}

}  // namespace vitralis
