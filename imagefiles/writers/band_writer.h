// Writers that take a result band by band, top to bottom, so that no format that can be
// streamed needs the whole result in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "imagefiles/writers/band_source.h"
#include "imagefiles/writers/embedded_metadata.h"
#include "platform/failure_cause.h"

namespace vitralis {

// What a writer is asked for beyond the pixels.
struct WriterOptions {
    int threads = 0;  // that compress: 0 every core, 1 the caller's alone
    EmbeddedMetadata metadata;
};

class BandWriter {
public:
    virtual ~BandWriter() = default;

    // `band` is the next band.rows rows of the image, full width, of the image's type; bands
    // come in order and add up to the declared height. The caller leaves its pixels as they
    // are until the next call (WriteBand or Finish) returns: a writer may hold the cv::Mat and
    // read them until then. False once anything has failed (a short write, a full disk, the
    // library's own error); calls after that return false.
    virtual bool WriteBand(const cv::Mat& band) = 0;

    // Whether the writer reads bands piece by piece as it compresses them, so that
    // WriteBandSource takes a band whose pixels are made as they are read.
    virtual bool TakesBandSources() const { return false; }
    // As WriteBand, the source staying valid until the call kSourcesHeld after its own returns,
    // the last band's only until its own call returns; only where TakesBandSources says so, and
    // false elsewhere.
    static constexpr int kSourcesHeld = 4;
    virtual bool WriteBandSource(const BandSource& band);

    // Completes the file after the last band (trailers, tables, sizes). False on any failure.
    virtual bool Finish() = 0;

    // Once a call has returned false: the errno of the write that failed, or what the library
    // said; empty when neither told anything (a band that does not fit, say).
    const FailureCause& cause() const { return cause_; }

protected:
    // Where a write has just failed, with errno as it left it. The first cause is kept: what
    // follows from it says less.
    void WriteFailed();
    void LibraryFailed(const std::string& message);

private:
    FailureCause cause_;
};

// Whether `band` can come next in a width x height image of `channels` 8-bit channels whose
// first `rowsWritten` rows are written: full width, the image's type, and at least one row
// but no more than are left. Every writer refuses any other band.
bool BandFits(const cv::Mat& band, int width, int height, int channels, int rowsWritten);
bool BandFits(const BandSource& band, int width, int height, int channels, int rowsWritten);

}  // namespace vitralis
