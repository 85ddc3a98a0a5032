#include "platform/memory_budget.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace vitralis {

std::uint64_t MappedBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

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
    // An address-space limit (ulimit -v) binds as hard as physical memory does, less what
    // the process has mapped already (libraries, the source, a window's buffers).
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t mapped = MappedBytes();
        const std::uint64_t left = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
        available = std::min(available, left);
    }
    return available;
}

bool ResultFitsInMemory(std::uint64_t resultBytes)
{
    const std::uint64_t available = AvailableMemoryBytes();
    const std::uint64_t usable = available - available / 8;
    return resultBytes <= usable && usable - resultBytes >= kRunReserveBytes;
}

}  // namespace vitralis
