// How much memory a new allocation may take without pushing the machine into swap or the
// out-of-memory killer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vitralis {

// Bytes the kernel reports as available (MemAvailable), or the largest value when unknown.
std::uint64_t AvailableMemoryBytes();

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages
// where it can. Advice only: the contents and the allocation's owner are untouched. For a
// large buffer about to be written once this saves most of the first-touch page faults,
// which otherwise cost more than the writing itself.
void AdviseHugePages(void* data, std::size_t bytes);

}  // namespace vitralis
