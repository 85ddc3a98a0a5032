#include "imagefiles/decode/decode_child.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "imagefiles/decode/decode_protocol.h"
#include "imagefiles/decode/fd_passing.h"
#include "platform/program_folder.h"

extern char** environ;

namespace vitralis {

namespace {

namespace protocol = decode_protocol;
using Clock = std::chrono::steady_clock;

// The picture out of the child's shared memory. Each block copied is released from the
// shared file at once, so the program holds the picture about once, not twice.
LoadedImage CopyOut(const protocol::Report& report, int sharedFd)
{
    if (report.rows <= 0 || report.cols <= 0) {
        return FailedLoad(LoadedImage::Failure::Unreadable);
    }
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(report.cols) * 3;
    const std::uint64_t bytes = rowBytes * static_cast<std::uint64_t>(report.rows);
    struct stat status {};
    if (fstat(sharedFd, &status) != 0 || static_cast<std::uint64_t>(status.st_size) < bytes) {
        return FailedLoad(LoadedImage::Failure::Unreadable);
    }
    void* mapped = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, sharedFd, 0);
    if (mapped == MAP_FAILED) {
        return FailedLoad(LoadedImage::Failure::Unreadable);
    }
    LoadedImage loaded;
    try {
        loaded.image.create(report.rows, report.cols, CV_8UC3);
        const auto* source = static_cast<const unsigned char*>(mapped);
        const std::uint64_t blockRows = std::max<std::uint64_t>(1, (std::uint64_t{16} << 20) / rowBytes);
        for (std::uint64_t row = 0; row < static_cast<std::uint64_t>(report.rows); row += blockRows) {
            const std::uint64_t rows = std::min<std::uint64_t>(blockRows, report.rows - row);
            std::memcpy(loaded.image.ptr(static_cast<int>(row)), source + row * rowBytes, rows * rowBytes);
            fallocate(sharedFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                      static_cast<off_t>(row * rowBytes), static_cast<off_t>(rows * rowBytes));
        }
    } catch (const std::exception&) {
        loaded = FailedLoad(LoadedImage::Failure::TooLarge);
    }
    munmap(mapped, bytes);
    return loaded;
}

}  // namespace

DecodeChild::DecodeChild(const std::string& program)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return;
    }
    socket_ = ends[0];
    // Above the child's own numbers, so that moving it to its place always clears close-on-exec.
    const int childEnd = fcntl(ends[1], F_DUPFD_CLOEXEC, protocol::kSocketFd + 1);
    close(ends[1]);
    if (childEnd < 0) {
        Stop();
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    const bool actionsMade = posix_spawn_file_actions_init(&actions) == 0;
    const bool attributesMade = posix_spawnattr_init(&attributes) == 0;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // Libraries inside the child print warnings: nobody is to read them.
    const bool arranged =
        actionsMade && attributesMade &&
        posix_spawn_file_actions_adddup2(&actions, childEnd, protocol::kSocketFd) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, protocol::kSocketFd + 1) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

    char name[] = "vitralis-decode";
    char* arguments[] = {name, nullptr};
    pid_t pid = -1;
    // A child started without its descriptors in place would read or write whatever is there.
    const int spawned =
        arranged ? posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ) : -1;
    if (actionsMade) {
        posix_spawn_file_actions_destroy(&actions);
    }
    if (attributesMade) {
        posix_spawnattr_destroy(&attributes);
    }
    close(childEnd);
    if (spawned != 0) {
        Stop();
        return;
    }
    pid_ = pid;
}

DecodeChild::~DecodeChild()
{
    Stop();
}

void DecodeChild::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
}

bool DecodeChild::Alive()
{
    if (pid_ <= 0) {
        return false;
    }
    pid_t waited = -1;
    do {
        waited = waitpid(pid_, nullptr, WNOHANG);
    } while (waited < 0 && errno == EINTR);
    if (waited == 0) {
        return true;
    }
    pid_ = -1;  // reaped now, or no longer ours to wait for: never to be killed by number
    Stop();
    return false;
}

bool DecodeChild::HandOver(int fileFd)
{
    const char request = 0;
    if (running() && SendWithFd(socket_, &request, sizeof(request), fileFd)) {
        return true;
    }
    Stop();
    return false;
}

LoadedImage DecodeChild::Decode(int fileFd, const std::function<void()>& dispatchEvents)
{
    if (!HandOver(fileFd)) {
        return FailedLoad(LoadedImage::Failure::Unreadable);
    }
    return Await(dispatchEvents);
}

LoadedImage DecodeChild::Await(const std::function<void()>& dispatchEvents)
{
    struct StopAtEnd {
        DecodeChild& child;
        ~StopAtEnd() { child.Stop(); }
    } stopAtEnd{*this};
    if (!running()) {
        return FailedLoad(LoadedImage::Failure::Unreadable);
    }
    Clock::time_point deadline = Clock::now() + headerTimeLimit;
    bool planned = false;
    constexpr auto kDispatchPeriod = std::chrono::milliseconds(10);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return FailedLoad(LoadedImage::Failure::Unreadable);
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                    std::chrono::milliseconds(1);
        if (dispatchEvents) {
            wait = std::min<std::chrono::milliseconds>(wait, kDispatchPeriod);
        }
        pollfd ready{socket_, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(wait.count()));
        if (polled < 0 && errno != EINTR) {
            return FailedLoad(LoadedImage::Failure::Unreadable);
        }
        if (polled <= 0) {
            if (dispatchEvents) {
                dispatchEvents();
            }
            continue;
        }
        protocol::Report report{};
        int attached = -1;
        if (!ReceiveWithFd(socket_, &report, sizeof(report), attached)) {
            return FailedLoad(LoadedImage::Failure::Unreadable);  // the child died or spoke nonsense
        }
        if (report.kind == protocol::ReportKind::Planned && !planned && attached < 0) {
            planned = true;
            const auto limit = std::chrono::duration_cast<Clock::duration>(
                protocol::DecodeWallLimit({report.format, report.declaredPixels}) * timeLimitScale);
            deadline = Clock::now() + limit;
            continue;
        }
        if (report.kind != protocol::ReportKind::Done) {
            if (attached >= 0) {
                close(attached);
            }
            return FailedLoad(LoadedImage::Failure::Unreadable);
        }
        const auto failure = static_cast<LoadedImage::Failure>(report.failure);
        if (failure == LoadedImage::Failure::TooLarge) {
            if (attached >= 0) {
                close(attached);
            }
            return FailedLoad(failure);
        }
        if (failure != LoadedImage::Failure::None || attached < 0) {
            if (attached >= 0) {
                close(attached);
            }
            return FailedLoad(LoadedImage::Failure::Unreadable);
        }
        LoadedImage loaded = CopyOut(report, attached);
        close(attached);
        return loaded;
    }
}

std::string DecodeChildProgram()
{
    const std::string folder = ProgramFolder();
    return folder.empty() ? folder : folder + VITRALIS_DECODE_FROM_BINDIR "/vitralis/vitralis-decode";
}

}  // namespace vitralis
