// The writer of each streamed format, chosen by the file name's extension.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "imagefiles/writers/band_writer.h"
#include "imagefiles/writers/output_format.h"

namespace vitralis {

// A writer of the format `extension` names (".png", ".TIF", ...) for a width x height image
// of `type` (CV_8UC3 in practice) into `fd`: a new, empty, seekable file open for writing,
// which the caller keeps owning. Null when that format is not streamed and is saved whole.
// `threads` is how many the writer compresses with: 0 every core, 1 the caller's alone.
std::unique_ptr<BandWriter> MakeBandWriter(const std::string& extension, int fd, int width, int height,
                                           int type, int threads = 0);

// The exact size of the file MakeBandWriter's writer will leave for such an image, where it
// is known before anything is written (uncompressed formats), so that a disk without room
// can be refused before the run. Nothing for compressed and non-streamed formats.
std::optional<std::uint64_t> KnownFileSize(const std::string& extension, int width, int height, int type);

}  // namespace vitralis
