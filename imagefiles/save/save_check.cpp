/*
 * Runs the checks made before a save and explains a failed one. CheckSave tests from cheapest to
 * dearest: extension, encoder, the format's size limits, then a probe temporary file in the
 * target's folder. Only when that probe fails does DiagnoseDestination look again at the resolved
 * target, its folder, permissions and free blocks to name a cause. WriteFailure and the free-space
 * helpers ask the file system behind an open descriptor.
 */
#include "imagefiles/save/save_check.h"

#include <cerrno>
#include <filesystem>
#include <optional>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "imagefiles/save/save_target.h"
#include "imagefiles/save/temporary_file.h"
#include "imagefiles/writers/format_limits.h"
#include "imagefiles/writers/opencv_codecs.h"

namespace vitralis {

namespace {

bool IsFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool FileSystemIsFull(int fd)
{
    struct statvfs info {};
    // Only exactly zero available blocks counts as full.
    return fstatvfs(fd, &info) == 0 && info.f_bavail == 0;
}

std::optional<std::uint64_t> FileSystemFreeSpace(int fd)
{
    struct statvfs info {};
    if (fstatvfs(fd, &info) != 0) {
        return std::nullopt;
    }
    // Available blocks times fragment size: 1000 blocks of 4096 bytes give 4,096,000 bytes.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

SaveFailure WriteFailure(int fd, int error)
{
    // The full-disk test runs even for other errnos, so any failure on a disk with no blocks left
    // reports DiskFull.
    if (error == ENOSPC || error == EDQUOT || error == EFBIG || FileSystemIsFull(fd)) {
        return SaveFailure::DiskFull;
    }
    return error != 0 ? SaveFailure::WriteError : SaveFailure::EncoderFailed;
}

SaveFailure DiagnoseDestination(const std::string& fileName)
{
    const std::optional<SaveTarget> target = ResolveSaveTarget(fileName);
    if (!target) {
        struct stat info {};
        // A file where a folder of the path should be is a folder that does not exist.
        if (stat(fileName.c_str(), &info) != 0 && errno == ENOTDIR) {
            return SaveFailure::FolderMissing;
        }
        return SaveFailure::NotAPlainFile;
    }
    // A missing final file resolves without error, so a folder that does not exist is only caught
    // here.
    if (!IsFolder(target->folder)) {
        return SaveFailure::FolderMissing;
    }
    const std::string path = target->folder + "/" + target->fileName;
    if (target->existingMode && access(path.c_str(), W_OK) != 0) {
        return SaveFailure::TargetProtected;
    }
    if (access(target->folder.c_str(), W_OK | X_OK) != 0) {
        return SaveFailure::FolderNotWritable;
    }
    struct statvfs info {};
    if (statvfs(target->folder.c_str(), &info) == 0 && info.f_bavail == 0) {
        return SaveFailure::DiskFull;
    }
    // Every check passed, so nothing here explains it; the errno kept in the cause does.
    return SaveFailure::WriteError;
}

SaveFailure CheckFormatLimits(const OutputFormat& format, std::int64_t width, std::int64_t height,
                              int channels)
{
    if (FormatTooSmall(format, width, height)) {
        return SaveFailure::TooSmallForFormat;
    }
    if (!FormatCanHold(format, width, height, channels)) {
        return SaveFailure::TooLargeForFormat;
    }
    return SaveFailure::None;
}

SaveFailure CheckSave(const std::string& fileName, const OutputFormat& format, std::int64_t width,
                      std::int64_t height, int channels, FailureCause* cause)
{
    // The extension of "a." is "." and that of "a" is empty, so both count as having none.
    if (std::filesystem::path(fileName).extension().string().size() < 2) {
        return SaveFailure::NoExtension;
    }
    if (format.kind == FormatKind::OnePiece && !CanWriteWithOpenCv(format)) {
        return SaveFailure::UnknownFormat;
    }
    const SaveFailure limit = CheckFormatLimits(format, width, height, channels);
    if (limit != SaveFailure::None) {
        return limit;
    }
    // Made and dropped at once: nothing is left behind, and whatever keeps a file from being
    // made there shows now rather than after the run.
    const TemporaryFile probe(fileName);
    if (!probe.valid()) {
        if (cause != nullptr) {
            cause->error = probe.error();
        }
        return DiagnoseDestination(fileName);
    }
    return SaveFailure::None;
}

}  // namespace vitralis
