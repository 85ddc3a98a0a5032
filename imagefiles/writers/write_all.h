// Whole writes to a file descriptor: short writes are retried, so only a real failure
// (a full disk, a lost device) ends them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vitralis {

// Writes all `size` bytes at `offset`. False on any failure.
bool PwriteAll(int fd, const void* data, std::size_t size, std::uint64_t offset);

// Writes all `size` bytes at the file's current position. False on any failure.
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace vitralis
