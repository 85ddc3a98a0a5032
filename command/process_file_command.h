// The process-file command: from choosing a picture to the saved patchwork.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "command/command_services.h"
#include "engine/compose_patchwork.h"
#include "imagefiles/decode/source_image_loader.h"
#include "imagefiles/save/save_failure.h"
#include "imagefiles/writers/output_format.h"
#include "platform/failure_cause.h"

namespace vitralis {

enum class RunOutcome {
    Cancelled,  // a dialog was cancelled; nothing shown
    Saved,
    ReadFailed,   // "No se puede leer el archivo de imagen."
    WriteFailed,  // "No se puede escribir el resultado."
    Refused,      // the picture or count cannot make a patchwork; the reason was shown
    Busy,         // a run was already in progress; nothing done
};

class ProcessFileCommand {
public:
    // `preview` may be null for a run without a preview window.
    explicit ProcessFileCommand(CommandServices& services, PreviewSink* preview = nullptr)
        : services_(services), preview_(preview)
    {
    }

    // One run. Images live only inside it. A call made while a run is dispatching events
    // returns Busy at once, so a nested run can never redirect or overwrite the output.
    RunOutcome Run();

    // True from the start of Run() to its end, dialogs and events dispatched inside it included.
    bool IsRunning() const { return running_; }

    // Keeps a decode child started ahead of each load, for a window whose loads must not
    // wait for one to start.
    void KeepDecoderReady() { loader_.KeepChildReady(); }

    // How many threads draw the patches and compress a streamed save: 0 (the default) every
    // core, 1 the calling thread alone.
    void SetThreads(int threads) { threads_ = threads; }

    // The print resolution, in pixels per inch, that the saved file is to carry; nothing (the
    // default) writes none.
    void SetResolution(std::optional<int> dotsPerInch) { dotsPerInch_ = dotsPerInch; }

private:
    RunOutcome RunOnce();
    // Formats saved whole: the result in memory, then one save after the last patch, with the
    // source's ICC profile where the format holds one.
    RunOutcome ComposeAndSaveWhole(const cv::Mat& source, const PatchworkPlan& plan,
                                   const ComposeHooks& hooks, const std::string& outputName,
                                   const OutputFormat& format, const std::vector<unsigned char>& iccProfile);
    // Pages: the tile and the offsets kept as the run draws, the page written after it.
    RunOutcome ComposeAndSavePage(const cv::Mat& source, const PatchworkPlan& plan, ComposeHooks hooks,
                                  const std::string& inputName, const std::string& outputName,
                                  const std::vector<unsigned char>& iccProfile);
    // Tile pyramids: the bands written as the run draws them.
    RunOutcome ComposeAndSavePyramid(const cv::Mat& source, const PatchworkPlan& plan,
                                     const ComposeHooks& hooks, const std::string& outputName);
    // The save of a whole result, while events are dispatched.
    SaveFailure SaveWhole(const std::string& outputName, const OutputFormat& format, const cv::Mat& result,
                          const std::vector<unsigned char>& iccProfile, FailureCause& cause);
    // What the resolution asked for makes of this save, told before the first patch.
    void TellResolution(const OutputFormat& format, const std::string& outputName, const PatchworkPlan& plan);
    // The message for a failed save, then the progress at 100, whether or not it failed.
    RunOutcome Finish(SaveFailure failure, const FailureCause& cause, const std::string& outputName);

    CommandServices& services_;
    PreviewSink* preview_;
    SourceImageLoader loader_;
    bool running_ = false;
    int threads_ = 0;
    std::optional<int> dotsPerInch_;
};

}  // namespace vitralis
