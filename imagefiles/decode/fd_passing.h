// One message and at most one descriptor with it, over a Unix socket that keeps message
// bounds (SOCK_SEQPACKET): how the program and its decode child hand each other files.
#pragma once

#include <cstddef>

namespace vitralis {

// A message that brings more descriptors than this is refused whole.
inline constexpr int kMaxReceivedFds = 16;

// Sends `size` bytes as one message, with `fd` attached unless it is -1. A peer that is gone
// raises no SIGPIPE. False unless the whole message went.
bool SendWithFd(int socketFd, const void* data, std::size_t size, int fd = -1);

// Receives one message that fills exactly `size` bytes of `data`. `fd` gets the first
// descriptor that came with it (close-on-exec), or -1; any others are closed. False when the
// peer is gone, the receive fails, or the message is shorter, longer, or brings more
// descriptors than there is room for; a descriptor that came with it is closed then.
bool ReceiveWithFd(int socketFd, void* data, std::size_t size, int& fd);

}  // namespace vitralis
