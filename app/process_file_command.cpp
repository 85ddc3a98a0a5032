/*
 * Runs one click of the button end to end: ask for a source, load and check it, ask for a target,
 * read the patch count, compose and save, returning a RunOutcome for each way a run can end. Run
 * keeps a flag raised for the whole of RunOnce, so a call that arrives while one is under way
 * answers Busy instead of starting a second run. Each refusal or failure shows one message through
 * services_ before returning.
 */
#include "app/process_file_command.h"

#include <string>

#include "imagefiles/load_image.h"
#include "imagefiles/save_image.h"
#include "app/messages.h"
#include "app/patch_count.h"

namespace vitralis {

namespace {

// Maps a composing error to the message shown; InvalidSource, InvalidCount and any value outside
// the listed ones fall through to the unreadable-file text.
const char* RefusalText(PatchworkError::Kind kind)
{
    switch (kind) {
    case PatchworkError::Kind::ZeroPatchHeight:
        return messages::kZeroPatchHeight;
    case PatchworkError::Kind::ResultTooLarge:
        return messages::kResultTooLarge;
    case PatchworkError::Kind::InvalidSource:
    case PatchworkError::Kind::InvalidCount:
        break;
    }
    return messages::kCannotRead;
}

// Raises the referenced flag for its own lifetime and lowers it on every way out of the scope,
// return or exception alike.
class RunningFlag {
public:
    explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningFlag() { flag_ = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace

RunOutcome ProcessFileCommand::Run()
{
    // The dispatchEvents hook lets the event loop run while composing, so a click can reach here
    // again before the first run has returned.
    if (running_) {
        return RunOutcome::Busy;
    }
    RunningFlag flag(running_);
    return RunOnce();
}

RunOutcome ProcessFileCommand::RunOnce()
{
    std::string inputName;
    if (!services_.RunOpenDialog(inputName)) {
        return RunOutcome::Cancelled;
    }
    const LoadedImage loaded = LoadSourceImage(inputName);
    if (loaded.failure == LoadedImage::Failure::TooLarge) {
        services_.ShowMessage(messages::kSourceTooLarge);
        return RunOutcome::Refused;
    }
    if (loaded.image.empty()) {
        services_.ShowMessage(messages::kCannotRead);
        return RunOutcome::ReadFailed;
    }
    const cv::Mat& source = loaded.image;
    // Known before the count is: refuse before asking where to save.
    if (ComputeGeometry(source.cols, source.rows, 1).patchHeight == 0) {
        services_.ShowMessage(messages::kZeroPatchHeight);
        return RunOutcome::Refused;
    }

    std::string outputName;
    if (!services_.RunSaveDialog(outputName)) {
        return RunOutcome::Cancelled;
    }
    const int patchCount = ClampPatchCount(services_.ReadPatchCount());

    cv::Mat result;
    try {
        ComposeHooks hooks;
        hooks.progress = [this](int position) { services_.SetProgress(position); };
        hooks.dispatchEvents = [this] { services_.DispatchEvents(); };
        hooks.preview = preview_;
        result = ComposePatchwork(source, patchCount, hooks);
    } catch (const PatchworkError& error) {
        services_.ShowMessage(RefusalText(error.kind()));
        return RunOutcome::Refused;
    }

    const bool saved = SaveResultImage(outputName, result);
    if (!saved) {
        services_.ShowMessage(messages::kCannotWrite);
    }
    // Progress is set to 100 whether or not the write succeeded; only the returned outcome tells
    // the two apart.
    services_.SetProgress(100);
    return saved ? RunOutcome::Saved : RunOutcome::WriteFailed;
}

}  // namespace vitralis
