// How much memory a new allocation may take without pushing the machine into swap or the
// out-of-memory killer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vitralis {

// The process's virtual size, what RLIMIT_AS counts; 0 when unknown.
std::uint64_t MappedBytes();

// Bytes the kernel reports as available (MemAvailable), or the largest value when unknown;
// under an address-space limit, at most what the limit leaves unmapped.
std::uint64_t AvailableMemoryBytes();

// What a run needs beside its result, kept free when the result is sized against
// AvailableMemoryBytes(): the encoders' row buffers and compression state, the preview's
// copy (at most 2048 x 2048) and the window's own buffers for it.
constexpr std::uint64_t kRunReserveBytes = std::uint64_t{64} << 20;

// Whether a result of `resultBytes` may be allocated now. Besides the run's own reserve, an
// eighth of what is available stays free: other programs go on allocating while a long run
// fills its result, and a result sized to the last byte would hand the machine to the
// out-of-memory killer.
bool ResultFitsInMemory(std::uint64_t resultBytes);

}  // namespace vitralis
