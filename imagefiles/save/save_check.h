// What can be known of a save before anything is drawn, and why one that failed did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imagefiles/save/save_failure.h"
#include "imagefiles/writers/output_format.h"

namespace vitralis {

// Whether a width x height picture of `channels` can be saved in `format` under `fileName`: a
// name with an extension, a format something writes, a size the format holds, and a
// destination a file can be made beside. None when nothing stands in the way that can be
// known before the save.
SaveFailure CheckSave(const std::string& fileName, const OutputFormat& format, std::int64_t width,
                      std::int64_t height, int channels);

// Whether the size stays within the format's limits: TooSmallForFormat, TooLargeForFormat or
// None. Part of CheckSave, and known from the table alone.
SaveFailure CheckFormatLimits(const OutputFormat& format, std::int64_t width, std::int64_t height,
                              int channels);

// Why no file can be made for `fileName` (links followed); EncoderFailed when nothing about
// the destination explains it.
SaveFailure DiagnoseDestination(const std::string& fileName);

// Whether the file system `fd` lives on has no room left; used when a write has just failed.
bool FileSystemIsFull(int fd);

// Free bytes on the file system `fd` lives on, as an unprivileged user may fill them; nothing
// when unknown.
std::optional<std::uint64_t> FileSystemFreeSpace(int fd);

// Why a write to `fd` failed, from errno as the write left it: DiskFull for no room (or past
// the allowed file size), EncoderFailed otherwise. Asked at once, while what was written still
// takes its room.
SaveFailure WriteFailure(int fd);

}  // namespace vitralis
