#include "command/process_file_command.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "command/failure_details.h"
#include "command/failure_log.h"
#include "command/messages.h"
#include "command/patch_count.h"
#include "command/print_size.h"
#include "imagefiles/save/page_save.h"
#include "imagefiles/save/pyramid_save.h"
#include "imagefiles/save/save_check.h"
#include "imagefiles/save/save_image.h"
#include "imagefiles/save/streamed_save.h"
#include "imagefiles/writers/encoder_memory.h"
#include "imagefiles/writers/opencv_codecs.h"
#include "imagefiles/writers/output_format.h"
#include "platform/memory_budget.h"

namespace vitralis {

namespace {

// As often as the load dispatches while it waits on the decode child.
constexpr auto kDispatchPeriod = std::chrono::milliseconds(10);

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

// Hands each finished band to the save as the run draws it.
class BandsToFile : public BandSink {
public:
    explicit BandsToFile(StreamedSave& save) : save_(save) {}
    void BandDone(const cv::Mat& band, int) override { save_.WriteBand(band); }

private:
    StreamedSave& save_;
};

// A patch row as a band whose pixels the writer makes as it reads them.
class PatchRowsBand : public BandSource {
public:
    PatchRowsBand(const PatchRows& rows, const PatchworkPlan& plan) : rows_(rows), plan_(plan) {}
    int rows() const override { return plan_.geometry().patchHeight; }
    int cols() const override { return plan_.resultWidth(); }
    int type() const override { return plan_.sourceType(); }
    const unsigned char* Pixels(int y, int first, int count, unsigned char* scratch) const override
    {
        rows_.Fill(y, first, count, scratch);
        return scratch;
    }

private:
    const PatchRows& rows_;
    const PatchworkPlan& plan_;
};

// Hands each finished patch row to the save as its tile and offsets, for a writer that makes
// the pixels on its own threads as it compresses them: no band is drawn.
class RowsToFile : public PatchRowsSink {
public:
    RowsToFile(StreamedSave& save, const PatchworkPlan& plan) : save_(save), plan_(plan) {}
    void RowsDone(const PatchRows& rows) override
    {
        // Each stays as long as the writer may read it.
        std::optional<PatchRowsBand>& band = bands_[static_cast<std::size_t>(rows.row()) % std::size(bands_)];
        band.emplace(rows, plan_);
        save_.WriteBand(*band);
    }

private:
    StreamedSave& save_;
    const PatchworkPlan& plan_;
    static_assert(BandWriter::kSourcesHeld <= PatchRowsSink::kRowsHeld,
                  "the writer reads rows the run has let go");
    std::optional<PatchRowsBand> bands_[BandWriter::kSourcesHeld + 1];
};

// Keeps what a page is made of, the tile and each patch's offset, and passes everything on
// to the preview.
class PiecesSink : public PreviewSink {
public:
    PiecesSink(PatchworkPieces& pieces, PreviewSink* preview) : pieces_(pieces), preview_(preview) {}
    void Begin(const PatchworkGeometry& geometry, const cv::Mat& tile) override
    {
        tile.copyTo(pieces_.tile);
        pieces_.patchCount = geometry.patchCount;
        pieces_.offsets.clear();
        pieces_.offsets.reserve(static_cast<std::size_t>(geometry.patchCount) * geometry.patchCount * 3);
        if (preview_ != nullptr) {
            preview_->Begin(geometry, tile);
        }
    }
    void PatchDone(int row, int column, const PatchOffset& offset) override
    {
        for (int channel = 0; channel < 3; ++channel) {
            pieces_.offsets.push_back(static_cast<std::int16_t>(offset[static_cast<std::size_t>(channel)]));
        }
        if (preview_ != nullptr) {
            preview_->PatchDone(row, column, offset);
        }
    }
    void Finish() override
    {
        if (preview_ != nullptr) {
            preview_->Finish();
        }
    }

private:
    PatchworkPieces& pieces_;
    PreviewSink* preview_;
};

// Hands each finished band to the pyramid as the run draws it.
class BandsToPyramid : public BandSink {
public:
    explicit BandsToPyramid(PyramidSave& save) : save_(save) {}
    void BandDone(const cv::Mat& band, int) override { save_.WriteBand(band); }

private:
    PyramidSave& save_;
};

// A page is made from the pieces alone: the drawn bands are not kept.
class NoBands : public BandSink {
public:
    void BandDone(const cv::Mat&, int) override {}
};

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
    // The window stays live while the child decodes; a click meanwhile finds the run Busy.
    const LoadedImage loaded = loader_.Load(inputName, [this] { services_.DispatchEvents(); });
    if (loaded.image.empty()) {
        LogLoadFailure(inputName, loaded);
    }
    if (loaded.failure == LoadedImage::Failure::TooLarge) {
        services_.ShowMessage(messages::kSourceTooLarge, {});
        return RunOutcome::Refused;
    }
    if (loaded.image.empty()) {
        services_.ShowMessage(messages::kCannotRead,
                              UnreadableDetail(loaded.reason, inputName, loaded.cause));
        return RunOutcome::ReadFailed;
    }
    const cv::Mat& source = loaded.image;
    // Known before the count is: refuse before asking where to save.
    if (ComputeGeometry(source.cols, source.rows, 1).patchHeight == 0) {
        services_.ShowMessage(messages::kZeroPatchHeight, {});
        return RunOutcome::Refused;
    }

    std::string outputName;
    if (!services_.RunSaveDialog(outputName)) {
        return RunOutcome::Cancelled;
    }
    const int patchCount = ClampPatchCount(services_.ReadPatchCount());

    ComposeHooks hooks;
    hooks.progress = [this](int position) { services_.SetProgress(position); };
    hooks.dispatchEvents = [this] { services_.DispatchPatchEvents(); };
    hooks.preview = preview_;
    hooks.threads = threads_;
    std::optional<PatchworkPlan> plan;
    try {
        plan = ValidatePatchwork(source, patchCount);
    } catch (const PatchworkError& error) {
        services_.ShowMessage(RefusalText(error.kind()), {});
        return RunOutcome::Refused;
    }
    // Formats written band by band go to their file as the run draws them and need memory
    // for the few bands drawn at once; the others keep the whole result until it is saved, and their encoder
    // needs its own memory beside it at the end.
    const OutputFormat& format = OutputFormatOfFile(outputName);
    const bool onePiece = format.kind == FormatKind::OnePiece;
    if (onePiece) {
        // What the format cannot hold is told before memory is: more memory would not save it.
        const SaveFailure limit =
            CheckFormatLimits(format, plan->resultWidth(), plan->resultHeight(), source.channels());
        if (limit != SaveFailure::None) {
            services_.ShowMessage(messages::kCannotWrite, SaveFailureDetail(limit, outputName));
            return RunOutcome::WriteFailed;
        }
        // The image library's encoders are loaded first, so that an address-space limit counts
        // their libraries; the save check below tells if they could not be loaded.
        LoadOpenCvCodecs();
    }
    const std::uint64_t needed =
        onePiece ? plan->ResultBytes() +
                       std::min(OnePieceSaveBytes(format, plan->resultWidth(), plan->resultHeight()),
                                std::numeric_limits<std::uint64_t>::max() - plan->ResultBytes())
                 : plan->BandBytes() * static_cast<std::uint64_t>(BandsInFlight(threads_)) +
                       format.encoderMemory.bytesPerColumn * static_cast<std::uint64_t>(plan->resultWidth());
    if (!ResultFitsInMemory(needed)) {
        services_.ShowMessage(messages::kResultTooLarge,
                              onePiece ? OnePieceMemoryDetail(outputName, needed) : std::string());
        return RunOutcome::Refused;
    }
    if (onePiece) {
        // What else can be known of the save beforehand refuses it before the first patch.
        FailureCause cause;
        const SaveFailure failure = CheckSave(outputName, format, plan->resultWidth(), plan->resultHeight(),
                                              source.channels(), &cause);
        if (failure != SaveFailure::None) {
            LogSaveFailure(outputName, failure, cause);
            services_.ShowMessage(messages::kCannotWrite, SaveFailureDetail(failure, outputName, cause));
            return RunOutcome::WriteFailed;
        }
        TellResolution(format, outputName, *plan);
        return ComposeAndSaveWhole(source, *plan, hooks, outputName, format, loaded.iccProfile);
    }

    if (format.tiled == TiledLayout::Page) {
        TellResolution(format, outputName, *plan);
        return ComposeAndSavePage(source, *plan, hooks, inputName, outputName, loaded.iccProfile);
    }
    if (format.tiled == TiledLayout::Pyramid) {
        TellResolution(format, outputName, *plan);
        return ComposeAndSavePyramid(source, *plan, hooks, outputName);
    }

    // Made before the first patch, so that what can be known of the save beforehand (the
    // format's limits, the room on the disk) refuses it now.
    WriterOptions options;
    options.threads = threads_;
    options.metadata.dotsPerInch = dotsPerInch_;
    // The result has the source's colours: the source's profile describes them too.
    options.metadata.iccProfile = loaded.iccProfile;
    StreamedSave save(outputName, format, plan->resultWidth(), plan->resultHeight(), source.type(), options);
    switch (save.status()) {
    case StreamedSave::Status::Refused:
    case StreamedSave::Status::NotStreamed:
        LogSaveFailure(outputName, save.failure(), save.cause());
        services_.ShowMessage(messages::kCannotWrite,
                              SaveFailureDetail(save.failure(), outputName, save.cause()));
        return RunOutcome::WriteFailed;
    case StreamedSave::Status::Writing:
    case StreamedSave::Status::Failed:  // drawn all the same; the message comes at the end
    case StreamedSave::Status::Saved:
        break;
    }
    if (save.status() == StreamedSave::Status::Writing) {
        TellResolution(format, outputName, *plan);
    }
    try {
        if (save.TakesBandSources()) {
            RowsToFile rows(save, *plan);
            HandPatchworkRows(source, *plan, hooks, rows);
        } else {
            BandsToFile bands(save);
            DrawPatchworkBands(source, *plan, hooks, bands);
        }
    } catch (const PatchworkError& error) {
        services_.ShowMessage(RefusalText(error.kind()), {});
        return RunOutcome::Refused;
    }
    const bool completing = save.status() == StreamedSave::Status::Writing;
    const bool saved = save.Commit();
    if (completing) {
        // Clicks made while the file was completed are refused now, inside the run, instead
        // of starting a new run once it ends.
        services_.DispatchEvents();
    }
    const SaveFailure failure = save.failure();
    return Finish(saved                          ? SaveFailure::None
                  : failure == SaveFailure::None ? SaveFailure::EncoderFailed
                                                 : failure,
                  save.cause(), outputName);
}

RunOutcome ProcessFileCommand::ComposeAndSavePage(const cv::Mat& source, const PatchworkPlan& plan,
                                                  ComposeHooks hooks, const std::string& inputName,
                                                  const std::string& outputName,
                                                  const std::vector<unsigned char>& iccProfile)
{
    // Made before the first patch, so that a destination that cannot take the page refuses
    // it now.
    PageSave save(outputName);
    if (save.failure() != SaveFailure::None) {
        LogSaveFailure(outputName, save.failure(), save.cause());
        services_.ShowMessage(messages::kCannotWrite,
                              SaveFailureDetail(save.failure(), outputName, save.cause()));
        return RunOutcome::WriteFailed;
    }
    PatchworkPieces pieces;
    pieces.iccProfile = iccProfile;
    PiecesSink collect(pieces, hooks.preview);
    hooks.preview = &collect;
    try {
        NoBands bands;
        DrawPatchworkBands(source, plan, hooks, bands);
    } catch (const PatchworkError& error) {
        services_.ShowMessage(RefusalText(error.kind()), {});
        return RunOutcome::Refused;
    }
    const bool saved = save.Commit(pieces, std::filesystem::path(inputName).filename().string());
    services_.DispatchEvents();
    return Finish(saved ? SaveFailure::None : save.failure(), save.cause(), outputName);
}

RunOutcome ProcessFileCommand::ComposeAndSavePyramid(const cv::Mat& source, const PatchworkPlan& plan,
                                                     const ComposeHooks& hooks, const std::string& outputName)
{
    // Made before the first patch, so that what can be known of the save refuses it now.
    PyramidSave save(outputName, plan.resultWidth(), plan.resultHeight());
    if (save.failure() != SaveFailure::None) {
        LogSaveFailure(outputName, save.failure(), save.cause());
        services_.ShowMessage(messages::kCannotWrite,
                              SaveFailureDetail(save.failure(), outputName, save.cause()));
        return RunOutcome::WriteFailed;
    }
    try {
        BandsToPyramid bands(save);
        DrawPatchworkBands(source, plan, hooks, bands);
    } catch (const PatchworkError& error) {
        services_.ShowMessage(RefusalText(error.kind()), {});
        return RunOutcome::Refused;
    }
    const bool saved = save.Commit();
    services_.DispatchEvents();
    return Finish(saved ? SaveFailure::None : save.failure(), save.cause(), outputName);
}

RunOutcome ProcessFileCommand::ComposeAndSaveWhole(const cv::Mat& source, const PatchworkPlan& plan,
                                                   const ComposeHooks& hooks, const std::string& outputName,
                                                   const OutputFormat& format,
                                                   const std::vector<unsigned char>& iccProfile)
{
    cv::Mat result;
    try {
        result = ComposePatchwork(source, plan, hooks);
    } catch (const PatchworkError& error) {
        services_.ShowMessage(RefusalText(error.kind()), {});
        return RunOutcome::Refused;
    }
    FailureCause cause;
    const SaveFailure failure = SaveWhole(outputName, format, result, iccProfile, cause);
    return Finish(failure, cause, outputName);
}

SaveFailure ProcessFileCommand::SaveWhole(const std::string& outputName, const OutputFormat& format,
                                          const cv::Mat& result, const std::vector<unsigned char>& iccProfile,
                                          FailureCause& cause)
{
    SaveFailure failure = SaveFailure::None;
    // Encoded on a thread of its own, which touches nothing but the result and the file,
    // while this one keeps the window answering.
    std::future<bool> saving;
    services_.SaveStarted();
    try {
        saving = std::async(std::launch::async, [&] {
            return SaveResultImage(outputName, format, result, &failure, &cause, iccProfile);
        });
    } catch (const std::system_error&) {
        SaveResultImage(outputName, format, result, &failure, &cause, iccProfile);
        services_.SaveEnded();
        return failure;
    }
    while (saving.wait_for(kDispatchPeriod) != std::future_status::ready) {
        services_.DispatchEvents();
    }
    saving.get();
    services_.SaveEnded();
    // Clicks made in the last moments of the save are refused inside the run too.
    services_.DispatchEvents();
    return failure;
}

void ProcessFileCommand::TellResolution(const OutputFormat& format, const std::string& outputName,
                                        const PatchworkPlan& plan)
{
    if (!dotsPerInch_) {
        return;
    }
    if (!format.holdsResolution) {
        services_.ShowNote(ResolutionNotHeldNote(outputName, *dotsPerInch_), true);
    }
    services_.ShowNote(PrintSizeNote(*dotsPerInch_, plan.resultWidth(), plan.resultHeight()), false);
}

RunOutcome ProcessFileCommand::Finish(SaveFailure failure, const FailureCause& cause,
                                      const std::string& outputName)
{
    if (failure != SaveFailure::None) {
        LogSaveFailure(outputName, failure, cause);
        services_.ShowMessage(messages::kCannotWrite, SaveFailureDetail(failure, outputName, cause));
    }
    services_.SetProgress(100);
    if (failure != SaveFailure::None) {
        return RunOutcome::WriteFailed;
    }
    services_.ResultSaved(outputName);
    return RunOutcome::Saved;
}

}  // namespace vitralis
