// How much memory a new allocation may take without pushing the machine into swap or the
// out-of-memory killer.
#pragma once

#include <cstdint>

namespace vitralis {

// Bytes the kernel reports as available (MemAvailable), or the largest value when unknown.
std::uint64_t AvailableMemoryBytes();

}  // namespace vitralis
