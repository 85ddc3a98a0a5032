// The writer of each streamed format, from its row of the format table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "imagefiles/writers/band_writer.h"
#include "imagefiles/writers/output_format.h"

namespace vitralis {

// A writer of `format` for a width x height image of `type` (CV_8UC3 in practice) into `fd`:
// a new, empty, seekable file open for writing, which the caller keeps owning. Null when the
// format is not streamed, or cannot take an image of that type.
std::unique_ptr<BandWriter> MakeBandWriter(const OutputFormat& format, int fd, int width, int height,
                                           int type, const WriterOptions& options = {});

// The exact size of the file MakeBandWriter's writer will leave for such an image, where it
// is known before anything is written (uncompressed formats), so that a disk without room
// can be refused before the run. Nothing for compressed and non-streamed formats.
std::optional<std::uint64_t> KnownFileSize(const OutputFormat& format, int width, int height, int type);

}  // namespace vitralis
