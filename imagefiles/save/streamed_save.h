// Saving a result band by band while it is drawn, as atomically as SaveResultImage saves
// a whole one: an unnamed temporary file in the target's folder, synced, checked and linked in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "imagefiles/save/save_failure.h"
#include "imagefiles/save/temporary_file.h"
#include "imagefiles/writers/band_writer.h"
#include "imagefiles/writers/output_format.h"
#include "platform/failure_cause.h"

namespace vitralis {

class StreamedSave {
public:
    enum class Status {
        Writing,      // the temporary file is made; bands may come
        NotStreamed,  // the format is saved whole (SaveResultImage); nothing was left behind
        Refused,      // the format cannot hold the image, the disk has no room for it, or no
                      // file can be made there
        Failed,       // the file could not be written; nothing was left behind
        Saved,
    };

    // Free bytes on the file system of `fd`; nothing when unknown.
    using FreeSpace = std::function<std::optional<std::uint64_t>(int fd)>;
    static std::optional<std::uint64_t> FileSystemFreeSpace(int fd);

    // Makes the temporary file and the writer for a width x height image of `type` in
    // `format`, before the first band, so that what can be known beforehand refuses the save
    // before the run: the format's limits, and, where the file's size is known in advance,
    // the room on the disk.
    StreamedSave(const std::string& fileName, const OutputFormat& format, int width, int height, int type,
                 const WriterOptions& options = {}, const FreeSpace& freeSpace = FileSystemFreeSpace);
    StreamedSave(const StreamedSave&) = delete;
    StreamedSave& operator=(const StreamedSave&) = delete;

    Status status() const { return status_; }
    // Why the save was refused or failed; None otherwise. What the system or the writer's
    // library said of it, where either said anything.
    SaveFailure failure() const { return failure_; }
    const FailureCause& cause() const { return cause_; }

    // The next band, top to bottom. On a failure (a full disk, say) the temporary file goes
    // at once and later bands are dropped, so the run can go on to its end.
    void WriteBand(const cv::Mat& band);
    // Whether the writer takes bands whose pixels are made as it reads them; the next band as
    // one, valid until the call BandWriter::kSourcesHeld after its own returns, the last band
    // until its own call returns.
    bool TakesBandSources() const { return writer_ != nullptr && writer_->TakesBandSources(); }
    void WriteBand(const BandSource& band);

    // After the last band: completes the file, syncs and checks it, then renames it over the
    // target. True when the target now holds the image; otherwise the target is untouched.
    bool Commit();

private:
    void Fail(Status status, SaveFailure failure, const FailureCause& cause = {});
    template <typename Write> void WriteWith(Write write);

    std::string fileName_;
    int width_;
    int height_;
    std::optional<std::uint64_t> knownSize_;
    std::optional<TemporaryFile> temporary_;  // only for a streamed format
    std::unique_ptr<BandWriter> writer_;
    Status status_ = Status::Writing;
    SaveFailure failure_ = SaveFailure::None;
    FailureCause cause_;
};

}  // namespace vitralis
