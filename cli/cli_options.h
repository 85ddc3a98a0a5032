// Command-line arguments of vitralis-cli.
#pragma once

#include <string>
#include <vector>

namespace vitralis::cli {

struct CliOptions {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    int patchCount = 30;
    bool quiet = false;
    std::string input;
    std::string output;
    std::string error;  // for UsageError: what was wrong
};

CliOptions ParseCliOptions(const std::vector<std::string>& arguments);

const char* UsageLine();
const char* HelpText();

}  // namespace vitralis::cli
