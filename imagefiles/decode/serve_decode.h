// The decode child's side of one load: receive the opened file, limit itself, decode, answer.
#pragma once

#include <cstdint>
#include <functional>

#include "imagefiles/decode/decode_protocol.h"

namespace vitralis {

// The address space a decode may add to what the child has mapped.
using AddressSpaceAllowance = std::function<std::uint64_t(const decode_protocol::DecodePlan& plan)>;

// Waits on `socketFd` for one request, serves it and returns the process's exit status.
// The child's memory and CPU time are limited from the picture's declared size before the
// decoder runs; whatever a decoder does past them ends the child, never the program.
// `allowance` is the protocol's own except where a measurement probes for the least that works.
int ServeDecode(int socketFd, const AddressSpaceAllowance& allowance);
int ServeDecode(int socketFd);

}  // namespace vitralis
