#include "cli/cli_options.h"

#include "app/patch_count.h"

namespace vitralis::cli {

namespace {

// Plain decimal digits only: a count on a command line is never hexadecimal or signed.
bool ParseCount(const std::string& text, int& count)
{
    if (text.empty() || text.size() > 4) {
        return false;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < kMinPatchCount || value > kMaxPatchCount) {
        return false;
    }
    count = value;
    return true;
}

CliOptions Failure(const std::string& error)
{
    CliOptions options;
    options.action = CliOptions::Action::UsageError;
    options.error = error;
    return options;
}

}  // namespace

CliOptions ParseCliOptions(const std::vector<std::string>& arguments)
{
    CliOptions options;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::string& arg = arguments[k];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            options.action = CliOptions::Action::Help;
            return options;
        } else if (arg == "--version") {
            options.action = CliOptions::Action::Version;
            return options;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-n" || arg == "--patches" || arg.rfind("--patches=", 0) == 0 ||
                   arg.rfind("-n", 0) == 0) {
            std::string value;
            if (arg == "-n" || arg == "--patches") {
                if (k + 1 == arguments.size()) {
                    return Failure(arg + " needs a patch count");
                }
                value = arguments[++k];
            } else if (arg[1] == 'n') {
                value = arg.substr(2);
            } else {
                value = arg.substr(std::string("--patches=").size());
            }
            if (!ParseCount(value, options.patchCount)) {
                return Failure("the patch count must be a whole number from 1 to 1000: '" + value + "'");
            }
        } else {
            return Failure("unknown option '" + arg + "'");
        }
    }
    if (files.size() != 2) {
        return Failure(files.size() < 2 ? "an input and an output file are needed" : "too many file names");
    }
    options.input = files[0];
    options.output = files[1];
    return options;
}

const char* UsageLine()
{
    return "usage: vitralis-cli [-n|--patches N] [-q|--quiet] INPUT OUTPUT";
}

const char* HelpText()
{
    return "Turns a picture into a patchwork of N x N colour-matched copies of itself.\n"
           "\n"
           "  -n, --patches N  patches per side, 1 to 1000 (default 30)\n"
           "  -q, --quiet      no progress bar\n"
           "  -h, --help       show this help\n"
           "      --version    show the version\n"
           "\n"
           "Each patch is 100 pixels wide. OUTPUT is written in the format its extension\n"
           "names (.png, .jpg, .bmp, .tif, .webp, ...), replacing any file of that name.\n"
           "Exit status: 0 saved, 1 the picture could not be read or the result not\n"
           "written, 2 bad arguments.\n";
}

}  // namespace vitralis::cli
