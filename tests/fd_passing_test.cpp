// Messages with descriptors over a socket pair: the message arrives whole or not at all, one
// descriptor is kept, and none that came with it is left open by mistake.
#include "imagefiles/decode/fd_passing.h"

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vitralis {
namespace {

struct Socket {
    int ends[2] = {-1, -1};
    Socket() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0); }
    ~Socket()
    {
        for (const int end : ends) {
            if (end >= 0) {
                close(end);
            }
        }
    }
};

// One message written out by hand, so that the receiver is checked against any sender.
void SendRaw(int socketFd, const std::string& bytes, const std::vector<int>& fds)
{
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    std::vector<char> control(CMSG_SPACE(fds.size() * sizeof(int)));
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (!fds.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        std::memcpy(CMSG_DATA(header), fds.data(), fds.size() * sizeof(int));
    }
    ASSERT_EQ(sendmsg(socketFd, &message, 0), static_cast<ssize_t>(bytes.size()));
}

bool SameFile(int a, int b)
{
    struct stat first {
    }, second{};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Once its own write end is closed, a pipe hangs up only if no received copy is left open.
bool AllWritersClosed(int readFd)
{
    pollfd ready{readFd, POLLIN, 0};
    return poll(&ready, 1, 0) == 1 && (ready.revents & POLLHUP) != 0;
}

TEST(FdPassingTest, ReceiveKeepsOneDescriptorAndLeaksNone)
{
    const struct {
        const char* name;
        std::string sent;
        std::size_t expected;
        bool file;        // a file goes first
        int pipeWriters;  // then this many copies of a pipe's write end
        bool accepted;
    } cases[] = {
        {"bytes and a descriptor", "abcd", 4, true, 0, true},
        {"bytes alone", "abcd", 4, false, 0, true},
        {"a second descriptor", "abcd", 4, true, 1, true},
        {"longer than the buffer", "abcdefgh", 4, false, 1, false},
        {"shorter than the buffer", "ab", 4, false, 1, false},
        {"more descriptors than there is room for", "abcd", 4, false, kMaxReceivedFds + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Socket socket;
        const int file = memfd_create("fd-passing-test", MFD_CLOEXEC);
        ASSERT_GE(file, 0);
        int hangUp[2];
        ASSERT_EQ(pipe2(hangUp, O_CLOEXEC), 0);
        std::vector<int> fds;
        if (c.file) {
            fds.push_back(file);
        }
        fds.insert(fds.end(), c.pipeWriters, hangUp[1]);
        SendRaw(socket.ends[0], c.sent, fds);
        close(hangUp[1]);

        std::string received(c.expected, '\0');
        int fd = -2;
        EXPECT_EQ(ReceiveWithFd(socket.ends[1], received.data(), received.size(), fd), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(received, c.sent);
        }
        if (c.accepted && c.file) {
            ASSERT_GE(fd, 0);
            EXPECT_NE(fd, file);
            EXPECT_TRUE(SameFile(fd, file));
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            close(fd);
        } else {
            EXPECT_EQ(fd, -1);
        }
        EXPECT_TRUE(AllWritersClosed(hangUp[0]));
        close(hangUp[0]);
        close(file);
    }
}

TEST(FdPassingTest, SendCarriesTheDescriptorWhenThereIsOne)
{
    Socket socket;
    const int file = memfd_create("fd-passing-test", MFD_CLOEXEC);
    ASSERT_GE(file, 0);
    for (const int attached : {file, -1}) {
        SCOPED_TRACE(attached < 0 ? "without a descriptor" : "with a descriptor");
        const std::string sent = "message";
        ASSERT_TRUE(SendWithFd(socket.ends[0], sent.data(), sent.size(), attached));
        std::string received(sent.size(), '\0');
        int fd = -2;
        ASSERT_TRUE(ReceiveWithFd(socket.ends[1], received.data(), received.size(), fd));
        EXPECT_EQ(received, sent);
        if (attached < 0) {
            EXPECT_EQ(fd, -1);
        } else {
            EXPECT_TRUE(SameFile(fd, file));
            close(fd);
        }
    }
    close(file);
}

// A peer that is gone fails both ways, and no descriptor comes of it.
TEST(FdPassingTest, PeerGone)
{
    Socket socket;
    close(socket.ends[1]);
    socket.ends[1] = -1;
    const char byte = 0;
    EXPECT_FALSE(SendWithFd(socket.ends[0], &byte, 1, STDIN_FILENO));

    Socket other;
    close(other.ends[0]);
    other.ends[0] = -1;
    char received = 0;
    int fd = -2;
    EXPECT_FALSE(ReceiveWithFd(other.ends[1], &received, 1, fd));
    EXPECT_EQ(fd, -1);
}

}  // namespace
}  // namespace vitralis
