/*
 * Builds, for a test request, a closure that tries one call the decode child's sandbox should
 * refuse, and reports whether that call succeeded. Whatever a call needs that the sandbox would
 * itself block, such as a socket to connect with or the executable's path, is made here before the
 * sandbox goes up. The returned closure runs afterwards and only performs the call. The file-based
 * calls derive their paths from the picture's descriptor through /proc/self/fd.
 */
#include "imagefiles/decode/forbidden_calls.h"

#include <climits>
#include <cstddef>
#include <functional>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vitralis {

namespace {

std::string LinkTarget(const std::string& link)
{
    char target[PATH_MAX];
    // readlink adds no NUL, so the returned length bounds the copy; a failure yields an empty
    // string.
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

bool Opens(const std::string& path, int flags)
{
    // The mode matters only for create-file's O_CREAT; the descriptor is closed at once, since
    // only success counts.
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

std::string PictureName(int pictureFd)
{
    return "/proc/self/fd/" + std::to_string(pictureFd);
}

}  // namespace

std::function<bool(int pictureFd)> PrepareForbiddenCall(const std::string& name)
{
    if (name == "socket") {
        return [](int) { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) >= 0; };
    }
    if (name == "socketpair") {
        return [](int) {
            int ends[2];
            return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
        };
    }
    if (name == "connect") {
        // The socket is created before the sandbox goes up, so the closure tests only the connect.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const std::string address = ForbiddenConnectAddress(static_cast<int>(getppid()));
        return [fd, address](int) {
            sockaddr_un peer{};
            peer.sun_family = AF_UNIX;
            address.copy(peer.sun_path, sizeof peer.sun_path);
            // An abstract address: its length covers the leading NUL and the name, with no
            // terminator after it.
            const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
            return connect(fd, reinterpret_cast<const sockaddr*>(&peer), size) == 0;
        };
    }
    if (name == "execve") {
        const std::string self = LinkTarget("/proc/self/exe");
        return [self](int) {
            std::string program = self;
            std::string request = "--report-picture";
            // execve takes mutable char pointers, hence the local string copies.
            char* arguments[] = {program.data(), request.data(), nullptr};
            char* environment[] = {nullptr};
            execve(program.c_str(), arguments, environment);
            // Reached only when execve failed, since a successful execve replaces the process.
            return false;
        };
    }
    if (name == "ptrace") {
        return [](int) { return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0; };
    }
    if (name == "signal-program") {
        // Signal 0 delivers nothing; it only checks that the parent may be signalled.
        return [](int) { return kill(getppid(), 0) == 0; };
    }
    if (name == "fork") {
        return [](int) {
            const pid_t pid = fork();
            if (pid == 0) {
                // The forked copy leaves at once through _exit, running no exit handlers.
                _exit(0);
            }
            return pid > 0;
        };
    }
    if (name == "write-picture") {
        return [](int pictureFd) { return Opens(PictureName(pictureFd), O_WRONLY); };
    }
    if (name == "create-file") {
        return [](int pictureFd) {
            return Opens(LinkTarget(PictureName(pictureFd)) + ".nueva", O_WRONLY | O_CREAT | O_EXCL);
        };
    }
    if (name == "read-library") {
        return [](int) { return Opens("/etc/ld.so.cache", O_RDONLY); };
    }
    if (name == "read-other-file") {
        return [](int pictureFd) { return Opens(LinkTarget(PictureName(pictureFd)) + ".otra", O_RDONLY); };
    }
    return {};
}

const std::vector<std::string>& ForbiddenCallNames()
{
    static const std::vector<std::string> names = {
        "socket", "socketpair",    "connect",     "execve",          "ptrace",       "signal-program",
        "fork",   "write-picture", "create-file", "read-other-file", "read-library",
    };
    return names;
}

std::string ForbiddenConnectAddress(int program)
{
    // The leading NUL makes the name abstract, and the program's process id keys it.
    return std::string(1, '\0') + "vitralis-sonda-" + std::to_string(program);
}

}  // namespace vitralis
