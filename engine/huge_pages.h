// Advice to the kernel on how to back a large buffer.
#pragma once

#include <cstddef>

namespace vitralis {

// The size of the huge pages advised for, and so the alignment that lets a buffer use them all.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages
// where it can. Advice only: the contents and the allocation's owner are untouched. For a
// large buffer about to be written once this saves most of the first-touch page faults,
// which otherwise cost more than the writing itself.
void AdviseHugePages(void* data, std::size_t bytes);

}  // namespace vitralis
