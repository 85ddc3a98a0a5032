/*
 * Starts a program under /usr/bin/time with posix_spawn, waits for it, and returns its exit
 * status, wall time and the peak resident size that time wrote to a temporary report file. The
 * report file is made first so that its name can be handed to time's -o option, and it is unlinked
 * once read.
 */
#include "bench/child_process.h"

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vitralis::bench {

ChildRun RunChild(const std::vector<std::string>& argv)
{
    char report[] = "/tmp/vitralis-bench-time-XXXXXX";
    const int reportFd = mkstemp(report);
    if (reportFd < 0) {
        throw std::runtime_error("cannot make a temporary file");
    }
    // Only the name is needed: time opens and writes the file itself.
    close(reportFd);
    std::vector<std::string> wrapped{"/usr/bin/time", "-f", "%M", "-o", report};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& arg : wrapped) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 of the child is reopened on /dev/null; standard error still reaches the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // args[0] is the full path /usr/bin/time, so no search of PATH takes place.
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        unlink(report);
        throw std::runtime_error("cannot start /usr/bin/time (Debian package time): " +
                                 std::string(std::strerror(error)));
    }
    int status = 0;
    // A signal that interrupts the wait restarts it; any other failure throws.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("cannot wait for " + argv[0]);
        }
    }
    ChildRun run;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    // The last line holds the figure; a line before it says when the program failed.
    std::ifstream in(report);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            last = line;
        }
    }
    unlink(report);
    // %M reports kilobytes, hence the factor 1024; an empty report leaves `last` empty and
    // strtoull then gives 0.
    run.peakResidentBytes = std::strtoull(last.c_str(), nullptr, 10) * 1024;
    return run;
}

}  // namespace vitralis::bench
