/*
 * Runs a band-by-band save as a small status machine. The constructor leaves it Writing only when
 * the format streams, the size fits, a temporary file exists and a writer was made. WriteBand
 * feeds bands only while Writing, and Commit finishes, syncs, verifies and renames. Every failure
 * goes through Fail, which records why, drops the writer and discards the file, so later calls
 * return at once.
 */
#include "imagefiles/save/streamed_save.h"

#include <cerrno>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>

#include "imagefiles/save/save_check.h"
#include "imagefiles/save/save_image.h"
#include "imagefiles/writers/format_limits.h"
#include "imagefiles/writers/make_band_writer.h"

namespace vitralis {

std::optional<std::uint64_t> StreamedSave::FileSystemFreeSpace(int fd)
{
    // The qualified name calls the free function from save_check, not this static member.
    return vitralis::FileSystemFreeSpace(fd);
}

StreamedSave::StreamedSave(const std::string& fileName, const OutputFormat& format, int width, int height,
                           int type, const WriterOptions& options, const FreeSpace& freeSpace)
    : fileName_(fileName), width_(width), height_(height)
{
    // Decided before any file is made: a format saved whole leaves nothing to clean up.
    if (format.kind != FormatKind::Streamed) {
        status_ = Status::NotStreamed;
        return;
    }
    if (!FormatCanHold(format, width, height, CV_MAT_CN(type))) {
        status_ = Status::Refused;
        failure_ = SaveFailure::TooLargeForFormat;
        return;
    }
    temporary_.emplace(fileName);
    if (!temporary_->valid()) {
        const FailureCause cause{temporary_->error(), {}};
        Fail(Status::Refused, DiagnoseDestination(fileName), cause);
        return;
    }
    try {
        writer_ = MakeBandWriter(format, temporary_->fd(), width, height, type, options);
    } catch (const std::exception& error) {
        Fail(Status::Failed, SaveFailure::EncoderFailed, {0, error.what()});
        return;
    }
    if (!writer_) {
        Fail(Status::Failed, SaveFailure::EncoderFailed);
        return;
    }
    knownSize_ = KnownFileSize(format, width, height, type);
    // Room is checked only for formats whose byte count is known beforehand; when the file system
    // cannot be asked, the save goes ahead.
    if (knownSize_) {
        const std::optional<std::uint64_t> room = freeSpace(temporary_->fd());
        if (room && *room < *knownSize_) {
            Fail(Status::Refused, SaveFailure::DiskFull);
        }
    }
}

void StreamedSave::Fail(Status status, SaveFailure failure, const FailureCause& cause)
{
    failure_ = failure;
    cause_ = cause;
    // With the writer gone, TakesBandSources is false from here on.
    writer_.reset();
    // Gone now rather than at the end of the run: a full disk gets its room back at once.
    if (temporary_) {
        temporary_->Discard();
    }
    status_ = status;
}

void StreamedSave::WriteBand(const cv::Mat& band)
{
    WriteWith([&] { return writer_->WriteBand(band); });
}

void StreamedSave::WriteBand(const BandSource& band)
{
    WriteWith([&] { return writer_->WriteBandSource(band); });
}

template <typename Write> void StreamedSave::WriteWith(Write write)
{
    if (status_ != Status::Writing) {
        return;
    }
    bool written = false;
    FailureCause cause;
    try {
        written = write();
        // Read whether the write returned true or false, so a writer that fails by return value
        // still gives its errno; skipped when it throws.
        cause = writer_->cause();
    } catch (const std::exception& error) {
        cause.library = error.what();
    }
    if (!written) {
        // An error of 0, as after an exception, makes WriteFailure blame the encoder unless the
        // disk is full.
        Fail(Status::Failed, WriteFailure(temporary_->fd(), cause.error), cause);
        return;
    }
    // Starts the write-back of what is written so far without waiting for it, so the sync
    // at the end has little left to do and the dirty pages never pile up.
    sync_file_range(temporary_->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool StreamedSave::Commit()
{
    if (status_ != Status::Writing) {
        // A second Commit returns the first result; a save that never reached Writing returns
        // false.
        return status_ == Status::Saved;
    }
    bool finished = false;
    FailureCause cause;
    try {
        finished = writer_->Finish();
        cause = writer_->cause();
    } catch (const std::exception& error) {
        cause.library = error.what();
    }
    writer_.reset();
    // The sync is tried only after a successful Finish, and its errno replaces the writer's cause.
    if (finished && !temporary_->Sync()) {
        finished = false;
        cause.error = errno;
    }
    struct stat written {};
    // The size on disk must equal knownSize_ when one is known, and the file's own header must
    // declare the full width and height.
    const bool whole = finished && fstat(temporary_->fd(), &written) == 0 &&
                       (!knownSize_ || static_cast<std::uint64_t>(written.st_size) == *knownSize_) &&
                       WrittenFileIsWhole(temporary_->name(), width_, height_);
    if (!whole) {
        Fail(Status::Failed, WriteFailure(temporary_->fd(), cause.error), cause);
        return false;
    }
    if (!temporary_->ReplaceTarget()) {
        const FailureCause renamed{errno, {}};
        Fail(Status::Failed, DiagnoseDestination(fileName_), renamed);
        return false;
    }
    status_ = Status::Saved;
    return true;
}

}  // namespace vitralis
