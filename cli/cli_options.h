// Command-line arguments of vitralis-cli.
#pragma once

#include <string>
#include <vector>

#include "command/patch_count.h"

namespace vitralis::cli {

struct CliOptions {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    int patchCount = kDefaultPatchCount;
    int threads = 0;      // that draw, compress and resize; 0: every core
    int dotsPerInch = 0;  // the print resolution to write; 0: none
    bool quiet = false;
    std::string input;
    std::string output;
    std::string error;  // for UsageError: what was wrong
};

constexpr int kMaxThreads = 256;
constexpr int kMaxDotsPerInch = 10000;

// Reads the arguments after the program name as GNU tools do (grouped short options,
// --name=value, unambiguous abbreviations, "--", options after the file names). Prints
// nothing and never exits. Not thread-safe: it goes through the C library's getopt state.
CliOptions ParseCliOptions(const std::vector<std::string>& arguments);

const char* UsageLine();
const char* HelpText();     // what follows the usage line in --help
const char* TryHelpLine();  // what follows the usage line after a usage error

}  // namespace vitralis::cli
