// The decode child's side of one load: receive the opened file, limit itself, decode, answer.
#pragma once

#include <cstdint>
#include <functional>

#include "imagefiles/decode/child_arguments.h"
#include "imagefiles/decode/decode_cost.h"

namespace vitralis {

// The address space a decode may add to what the child has mapped.
using AddressSpaceAllowance = std::function<std::uint64_t(const decode_cost::DecodePlan& plan)>;

// Waits on `socketFd` for one request, serves it and returns the process's exit status.
// The picture is read only inside the sandbox (sandbox.h). The header is read under a small
// limit of memory and CPU time; the decode runs under limits drawn from the picture's declared
// size. Whatever a reader does past them ends the child, never the program, and a limit or a
// sandbox that cannot be set fails the load. `allowance` is the measured cost's own except
// where a measurement probes for the least that works.
int ServeDecode(int socketFd, const ChildArguments& arguments, const AddressSpaceAllowance& allowance);
int ServeDecode(int socketFd, const ChildArguments& arguments);

}  // namespace vitralis
