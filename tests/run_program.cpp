/*
 * Runs another program with its standard output sent into a pipe, reads the pipe to end-of-file,
 * then waits for the child and records how it exited.
 */
#include "tests/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace vitralis::testing {

ProgramRun RunProgram(const std::vector<std::string>& arguments)
{
    ProgramRun run;
    int pipeFds[2];
    // With close-on-exec on both ends the child inherits neither one; the dup2 copy on its
    // standard output is the only pipe end it keeps.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return run;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    pid_t child = -1;
    const bool started = posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO) == 0 &&
                         posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or read would never see end-of-file.
    close(pipeFds[1]);
    char buffer[4096];
    while (started) {
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0) {
            run.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    if (started && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.exited = true;
        run.status = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace vitralis::testing
