// vitralis-cli: the process-file command without a window, for scripts and batches.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "cli/cli_options.h"
#include "cli/terminal_progress.h"
#include "command/command_services.h"
#include "command/process_file_command.h"
#include "imagefiles/save/signal_cleanup.h"

namespace {

using vitralis::cli::CliOptions;

// The command's services answered from the command line instead of dialogs.
class CliServices : public vitralis::CommandServices {
public:
    CliServices(const CliOptions& options, vitralis::cli::TerminalProgress& progress)
        : options_(options), progress_(progress)
    {
    }

    bool RunOpenDialog(std::string& fileName) override
    {
        fileName = options_.input;
        return true;
    }
    bool RunSaveDialog(std::string& fileName) override
    {
        fileName = options_.output;
        return true;
    }
    int ReadPatchCount() override { return options_.patchCount; }
    void SetProgress(int position) override
    {
        // After a failure the bar would only redraw itself below the message.
        if (!failed_) {
            progress_.Set(position);
        }
    }
    void ShowMessage(const std::string& text, const std::string& detail) override
    {
        failed_ = true;
        progress_.Finish();
        std::fprintf(stderr, "vitralis-cli: %s\n", text.c_str());
        if (!detail.empty()) {
            std::fprintf(stderr, "vitralis-cli: %s\n", detail.c_str());
        }
    }
    void ShowNote(const std::string& text, bool warning) override
    {
        // The print size is for the user at the terminal; what the save cannot do is told always.
        if (warning || !options_.quiet) {
            progress_.Finish();
            std::fprintf(stderr, "vitralis-cli: %s\n", text.c_str());
        }
    }
    void DispatchEvents() override {}

private:
    const CliOptions& options_;
    vitralis::cli::TerminalProgress& progress_;
    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    const CliOptions options =
        vitralis::cli::ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.action) {
    case CliOptions::Action::Help:
        std::printf("%s\n\n%s", vitralis::cli::UsageLine(), vitralis::cli::HelpText());
        return 0;
    case CliOptions::Action::Version:
        std::printf("vitralis-cli %s\n", VITRALIS_VERSION);
        return 0;
    case CliOptions::Action::UsageError:
        std::fprintf(stderr, "vitralis-cli: %s\n%s\n%s\n", options.error.c_str(), vitralis::cli::UsageLine(),
                     vitralis::cli::TryHelpLine());
        return 2;
    case CliOptions::Action::Run:
        break;
    }

    // An interrupted save must not leave its temporary file behind.
    vitralis::RemoveTemporaryFilesOnSignals();
    // The user reads our message, not the library's English diagnostics.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    if (options.threads > 0) {
        // The image library's own pool counts among the run's threads too.
        cv::setNumThreads(options.threads);
    }
    try {
        vitralis::cli::TerminalProgress progress(stderr, !options.quiet && isatty(STDERR_FILENO));
        CliServices services(options, progress);
        vitralis::ProcessFileCommand command(services);
        command.SetThreads(options.threads);
        if (options.dotsPerInch != 0) {
            command.SetResolution(options.dotsPerInch);
        }
        const vitralis::RunOutcome outcome = command.Run();
        return outcome == vitralis::RunOutcome::Saved ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vitralis-cli: %s\n", error.what());
        return 1;
    }
}
