/*
 * Starts the decode program as a child process joined by a SEQPACKET socket pair and runs one
 * decode through it. The constructor places the child's end at wire::kSocketFd, points the child's
 * standard streams at /dev/null, resets its signals and spawns it with an empty environment; after
 * any failure, pid_ and socket_ stay at -1. Decode sends a one-byte request that carries the file
 * descriptor, then Await receives the reports under the pixel and time limits. Await and every
 * failed handover call Stop, which kills the child and reaps it, so each object serves a single
 * decode.
 */
#include "imagefiles/decode/decode_child.h"

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imagefiles/decode/child_arguments.h"
#include "imagefiles/decode/decode_wire.h"
#include "imagefiles/decode/fd_passing.h"
#include "imagefiles/decode/receive_decode.h"
#include "imagefiles/readers/decode_image.h"
#include "platform/debug_log.h"
#include "platform/program_folder.h"

namespace vitralis {

namespace {

namespace wire = decode_wire;

}  // namespace

DecodeChild::DecodeChild(const std::string& program, const std::vector<std::string>& arguments)
    : maxPixels_(DecoderPixelCap())
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return;
    }
    socket_ = ends[0];
    // Above the child's own numbers, so that moving it to its place always clears close-on-exec.
    const int childEnd = fcntl(ends[1], F_DUPFD_CLOEXEC, wire::kSocketFd + 1);
    // Only the close-on-exec duplicate stays open in the parent until the spawn.
    close(ends[1]);
    if (childEnd < 0) {
        // Stop closes socket_, so the object reads as not running.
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
    // In the child, the empty mask and all-default dispositions keep signals the program blocks or
    // ignores from carrying over.
    sigfillset(&all);
    // Libraries inside the child print warnings: nobody is to read them.
    const bool arranged =
        actionsMade && attributesMade &&
        posix_spawn_file_actions_adddup2(&actions, childEnd, wire::kSocketFd) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, wire::kSocketFd + 1) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

    ChildArguments cap;
    cap.maxPixels = maxPixels_;
    cap.debugLog = DebugLogOn();
    std::vector<std::string> words = ChildArgumentList(cap);
    // argv[0] is a fixed name; the caller's arguments follow the cap words, and the child's parser
    // refuses any word it does not know.
    words.insert(words.begin(), "vitralis-decode");
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        // The pointers point into words, which must outlive the posix_spawn call below.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // Nothing of the program's environment (the desktop bus, agents' sockets) reaches the child.
    char* environment[] = {nullptr};
    pid_t pid = -1;
    // A child started without its descriptors in place would read or write whatever is there.
    const int spawned =
        arranged ? posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment) : -1;
    if (actionsMade) {
        posix_spawn_file_actions_destroy(&actions);
    }
    if (attributesMade) {
        posix_spawnattr_destroy(&attributes);
    }
    // The parent's copy is closed whether or not the spawn succeeded; the child has its own at
    // kSocketFd.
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
        // The child is killed, then waited for, retrying on EINTR, so that it is reaped and leaves
        // no zombie.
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
    // Zero from WNOHANG means the child is still running; an exit or an error both end it below.
    if (waited == 0) {
        return true;
    }
    pid_ = -1;  // reaped now, or no longer ours to wait for: never to be killed by number
    Stop();
    return false;
}

bool DecodeChild::HandOver(int fileFd)
{
    // The byte's value carries nothing; the file descriptor travels with it as ancillary data.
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
    // The guard runs Stop on every return path, including the one after ReceiveDecode, so the
    // child never outlives one Await.
    struct StopAtEnd {
        DecodeChild& child;
        ~StopAtEnd() { child.Stop(); }
    } stopAtEnd{*this};
    if (!running()) {
        return FailedLoad(LoadedImage::Failure::Unreadable);
    }
    ReceiveLimits limits;
    limits.headerTime = headerTimeLimit;
    limits.maxPixels = maxPixels_;
    limits.timeScale = timeLimitScale;
    return ReceiveDecode(socket_, limits, dispatchEvents);
}

std::string DecodeChildProgram()
{
    const std::string folder = ProgramFolder();
    // An unknown program folder gives an empty path; VITRALIS_DECODE_FROM_BINDIR is a string
    // literal joined with the rest at compile time.
    return folder.empty() ? folder : folder + VITRALIS_DECODE_FROM_BINDIR "/vitralis/vitralis-decode";
}

}  // namespace vitralis
