#include "imagefiles/save/signal_cleanup.h"

#include <csignal>

#include "imagefiles/save/temporary_file.h"

namespace vitralis {

namespace {

void RemoveTemporaryFilesAndDie(int signal)
{
    RemovePendingTemporaryFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void RemoveTemporaryFilesOnSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // One ignored when the process started stays so: under nohup, or started in the
        // background by a shell, the user asked for that.
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = RemoveTemporaryFilesAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace vitralis
