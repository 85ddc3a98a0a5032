/*
 * Starts a private Xvfb X server as a child process, learns which display number it chose and
 * exports that number in DISPLAY; the destructor stops and reaps the child. The constructor passes
 * the write end of a pipe to Xvfb by its descriptor number through -displayfd and sends the
 * child's standard output and error to /dev/null. It then closes its own copy of the write end and
 * reads one line of digits from the read end.
 */
#include "bench/xvfb_display.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vitralis::bench {

namespace {

// Reads the display number Xvfb writes once it accepts connections; empty on timeout.
std::string ReadDisplayNumber(int fd)
{
    std::string number;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // Each byte gets up to 10000 ms; a timeout or a poll error returns an empty string, which
        // the constructor treats as failure.
        if (poll(&ready, 1, 10000) <= 0) {
            return {};
        }
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file, when Xvfb exits or closes the descriptor, or a newline ends the number with
        // whatever digits were gathered.
        if (got <= 0 || c == '\n') {
            return number;
        }
        number.push_back(c);
    }
}

}  // namespace

XvfbDisplay::XvfbDisplay()
{
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("cannot make a pipe for Xvfb");
    }
    // Only the read end is close-on-exec; the write end must stay open across the spawn because
    // Xvfb writes to it by number.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string writeFd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", writeFd, "-nolisten",
                                  "tcp",  "-screen",    "0",     "1920x1080x24"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int error = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Once the parent's copy is closed, an Xvfb that dies without writing makes read return end of
    // file instead of waiting for the timeout.
    close(fds[1]);
    if (error != 0) {
        close(fds[0]);
        throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(error));
    }
    const std::string number = ReadDisplayNumber(fds[0]);
    close(fds[0]);
    if (number.empty()) {
        // The child is stopped and reaped before throwing, so no zombie or stray server is left.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay()
{
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

}  // namespace vitralis::bench
