#include "engine/huge_pages.h"

#include <cstdint>

#include <sys/mman.h>

namespace vitralis {

void AdviseHugePages(void* data, std::size_t bytes)
{
    constexpr std::uintptr_t kHugePage = kHugePageBytes;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (first < last) {
        // Failure (no THP in this kernel, say) only loses the speed-up.
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

}  // namespace vitralis
