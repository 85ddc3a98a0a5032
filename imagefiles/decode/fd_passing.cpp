/*
 * Moves one fixed-size message, and optionally one descriptor as SCM_RIGHTS control data, across a
 * Unix socket. Both sides retry when a signal interrupts the call. The receiver takes ownership of
 * every descriptor that arrives: it keeps the first, closes the rest, and gives none back unless
 * the whole message arrived intact.
 */
#include "imagefiles/decode/fd_passing.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace vitralis {

bool SendWithFd(int socketFd, const void* data, std::size_t size, int fd)
{
    iovec part{const_cast<void*>(data), size};
    // Room for exactly one descriptor, aligned so that CMSG_FIRSTHDR can read the buffer as a
    // cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    ssize_t sent = 0;
    do {
        sent = sendmsg(socketFd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // Only a full send counts; -1 or a short count is false.
    return sent == static_cast<ssize_t>(size);
}

bool ReceiveWithFd(int socketFd, void* data, std::size_t size, int& fd)
{
    fd = -1;
    iovec part{data, size};
    // Room for kMaxReceivedFds descriptors; a message bringing more sets MSG_CTRUNC and is refused
    // below.
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxReceivedFds * sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t got = 0;
    do {
        // MSG_CMSG_CLOEXEC marks each received descriptor close-on-exec as it arrives, so none
        // leaks into a program started later.
        got = recvmsg(socketFd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return false;  // nothing was received, and the control buffer holds nothing
    }
    // Every descriptor that arrived is ours now: one is kept, the others must not leak.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        // The data length divided by the size of an int: two descriptors leave 8 bytes past
        // CMSG_LEN(0), so count is 2.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t k = 0; k < count; ++k) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(header) + k * sizeof(int), sizeof(int));
            if (fd < 0) {
                fd = received;
            } else {
                close(received);
            }
        }
    }
    // A return of 0, when the peer is gone, differs from any nonzero size, so it fails here too.
    const bool whole =
        got == static_cast<ssize_t>(size) && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    if (!whole && fd >= 0) {
        close(fd);
        fd = -1;
    }
    return whole;
}

}  // namespace vitralis
