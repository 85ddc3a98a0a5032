// Command-line arguments of the desktop application: --help and --version, answered without a
// display, and nothing else once Qt has taken its own options (-platform, -style, ...).
#pragma once

#include <string>
#include <vector>

namespace vitralis {

struct AppOptions {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    std::string error;  // for UsageError: what was wrong
};

// The arguments after the program name. --help and --version win wherever they stand (before
// a "--"), so they work while Qt's options are still among the arguments; any other argument
// is a mistake. Prints nothing.
AppOptions ParseAppOptions(const std::vector<std::string>& arguments);

// Prints what the options ask for (help and version on standard output, a mistake on standard
// error) and returns the exit status: 0, or 2 after a mistake.
int AnswerAppOptions(const AppOptions& options);

const char* AppUsageLine();
const char* AppHelpText();  // what follows the usage line in --help

}  // namespace vitralis
