// What can be known of a save before anything is drawn, and why one that failed did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imagefiles/save/save_failure.h"
#include "imagefiles/writers/output_format.h"
#include "platform/failure_cause.h"

namespace vitralis {

// Whether a width x height picture of `channels` can be saved in `format` under `fileName`: a
// name with an extension, a format something writes, a size the format holds, and a
// destination a file can be made beside. None when nothing stands in the way that can be
// known before the save; else why, with the system's errno in `cause` when given and it told
// one.
SaveFailure CheckSave(const std::string& fileName, const OutputFormat& format, std::int64_t width,
                      std::int64_t height, int channels, FailureCause* cause = nullptr);

// Whether the size stays within the format's limits: TooSmallForFormat, TooLargeForFormat or
// None. Part of CheckSave, and known from the table alone.
SaveFailure CheckFormatLimits(const OutputFormat& format, std::int64_t width, std::int64_t height,
                              int channels);

// Why no file can be made for `fileName` (links followed); WriteError when nothing about the
// destination explains it, and the errno of what failed then says why.
SaveFailure DiagnoseDestination(const std::string& fileName);

// Whether the file system `fd` lives on has no room left; used when a write has just failed.
bool FileSystemIsFull(int fd);

// Free bytes on the file system `fd` lives on, as an unprivileged user may fill them; nothing
// when unknown.
std::optional<std::uint64_t> FileSystemFreeSpace(int fd);

// Why a write to `fd` failed, from `error`, the errno the write left: DiskFull for no room
// (or past the allowed file size), WriteError for any other errno, EncoderFailed when there
// is none (the library failed on its own). Asked at once, while what was written still takes
// its room.
SaveFailure WriteFailure(int fd, int error);

}  // namespace vitralis
