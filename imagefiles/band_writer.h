// Writers that take a result band by band, top to bottom, so that no format that can be
// streamed needs the whole result in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

namespace vitralis {

class BandWriter {
public:
    virtual ~BandWriter() = default;

    // `band` is the next band.rows rows of the image, full width, of the image's type; bands
    // come in order and add up to the declared height. False once anything has failed (a
    // short write, a full disk, the library's own error); calls after that return false.
    virtual bool WriteBand(const cv::Mat& band) = 0;

    // Completes the file after the last band (trailers, tables, sizes). False on any failure.
    virtual bool Finish() = 0;
};

// Whether `band` can come next in a width x height image of `channels` 8-bit channels whose
// first `rowsWritten` rows are written: full width, the image's type, and at least one row
// but no more than are left. Every writer refuses any other band.
bool BandFits(const cv::Mat& band, int width, int height, int channels, int rowsWritten);

// A writer of the format `extension` names (".png", ".TIF", ...) for a width x height image
// of `type` (CV_8UC3 in practice) into `fd`: a new, empty, seekable file open for writing,
// which the caller keeps owning. Null when that format is not streamed and is saved whole.
std::unique_ptr<BandWriter> MakeBandWriter(const std::string& extension, int fd, int width, int height,
                                           int type);

// The exact size of the file MakeBandWriter's writer will leave for such an image, where it
// is known before anything is written (uncompressed formats), so that a disk without room
// can be refused before the run. Nothing for compressed and non-streamed formats.
std::optional<std::uint64_t> KnownFileSize(const std::string& extension, int width, int height, int type);

}  // namespace vitralis
