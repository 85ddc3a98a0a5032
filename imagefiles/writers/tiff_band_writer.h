// TIFF through libtiff as bands arrive: Deflate with the horizontal predictor, strips of
// about 256 KiB (at least a row), RGB(A) or grey, one plane. Each band goes through the
// predictor on every core into the writer's own rows, and its whole strips are deflated on
// every core while the next band is drawn, then written raw and in order.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "imagefiles/writers/band_writer.h"
#include "imagefiles/writers/strip_rows.h"
#include "imagefiles/writers/worker_pool.h"

struct tiff;

namespace vitralis {

// Whether a file of this image could pass classic TIFF's 4 GiB offsets: a bound on the
// file (every strip at its worst, stored, plus the directory), not a guess.
bool TiffNeedsBigTiff(int width, int height, int channels);

class TiffBandWriter : public BandWriter {
public:
    // BigTIFF where TiffNeedsBigTiff says so, else classic TIFF. `threads` 0 is every core,
    // 1 the caller's thread alone.
    // `metadata`'s resolution goes into the resolution tags, per inch.
    TiffBandWriter(int fd, int width, int height, int channels, int threads = 0,
                   const EmbeddedMetadata& metadata = {});
    TiffBandWriter(int fd, int width, int height, int channels, int threads, bool bigTiff,
                   const EmbeddedMetadata& metadata = {});
    ~TiffBandWriter() override;
    TiffBandWriter(const TiffBandWriter&) = delete;
    TiffBandWriter& operator=(const TiffBandWriter&) = delete;

    bool WriteBand(const cv::Mat& band) override;
    bool Finish() override;

private:
    struct Strip {
        std::vector<unsigned char> compressed;  // only grows
        std::size_t bytes = 0;
        bool ok = true;
    };

    static int OnMessage(tiff* file, void* writer, const char* module, const char* format, va_list arguments);
    // Hands the whole strips among the rows taken so far (with `all`, the short last one too)
    // to the threads; the rows left over stay for the next band.
    void Dispatch(bool all);
    void CompressStrip(std::size_t index);
    // Waits for the strips in flight and writes them.
    bool Collect();
    bool Fail();
    void Close();

    int fd_ = -1;  // the caller's descriptor, duplicated: libtiff closes what it is given
    tiff* file_ = nullptr;
    int width_;
    int height_;
    int channels_;
    int rowsPerStrip_;
    std::size_t rowBytes_;
    int rowsWritten_ = 0;
    std::uint32_t stripsDispatched_ = 0;
    bool failed_ = false;
    std::size_t busyStrips_ = 0;  // strips in flight
    StripRows rows_;              // after the predictor
    std::vector<Strip> strips_;
    WorkerPool pool_;  // last: its threads stop before what they use goes
};

}  // namespace vitralis
