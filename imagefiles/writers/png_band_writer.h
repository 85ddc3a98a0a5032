// PNG written as bands arrive: each band Sub-filtered on every core, then deflated with Intel's
// igzip on every core while the next ones are drawn and filtered, in chunks written here around
// the zlib stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagefiles/writers/band_writer.h"
#include "imagefiles/writers/worker_pool.h"

namespace vitralis {

class PngBandWriter : public BandWriter {
public:
    // igzip's level 1 gives zlib level 1's size on patchworks of photographs in half its time
    // (bench/png_deflate_bench).
    static constexpr int kDefaultLevel = 1;

    // An 8-bit image of 1 (grey), 3 (BGR) or 4 (BGRA) channels; `threads` 0 is every core, 1
    // the caller's thread alone; `level` is igzip's, 0 to 3.
    // `metadata`'s resolution goes into a pHYs chunk.
    PngBandWriter(int fd, int width, int height, int channels, int threads = 0, int level = kDefaultLevel,
                  const EmbeddedMetadata& metadata = {});
    ~PngBandWriter() override;
    PngBandWriter(const PngBandWriter&) = delete;
    PngBandWriter& operator=(const PngBandWriter&) = delete;

    // Filters the band into the writer's own buffer and returns while it is compressed; the
    // bands before are written as they are done, and waited for only when the writer holds
    // as many as it may.
    bool WriteBand(const cv::Mat& band) override;
    bool Finish() override;

private:
    // One slice of a band's rows, filtered and deflated on its own, pigz's way: its own raw
    // deflate stream primed with the 32 KiB before it and ending on a byte boundary.
    struct Part {
        int firstRow = 0;
        int rows = 0;
        std::vector<unsigned char> compressed;  // only grows: growing it clears the new bytes
        std::size_t compressedBytes = 0;
        std::uint32_t adler = 1;
        bool ok = true;
    };

    // A band on its way: its filtered rows, and the parts deflated from them.
    struct Band {
        std::vector<unsigned char> filtered;
        std::vector<unsigned char> history;  // the last 32 KiB of filtered rows before it
        std::vector<Part> parts;
        WorkerPool::BatchPtr deflating;
    };

    bool WriteHeader();
    bool WriteChunk(const char* type, const unsigned char* data, std::size_t size);
    bool AppendIdat(const unsigned char* data, std::size_t size);
    void FilterPart(const cv::Mat& band, Band& into, const Part& part);
    void DeflatePart(const Band& band, Part& part, bool endsStream);
    // Writes the oldest band in flight, once it is deflated.
    bool WriteOldest();
    // Writes the bands in flight, oldest first: with `all`, every one; else those done.
    bool WriteDone(bool all);
    bool Fail();

    int fd_;
    int width_;
    int height_;
    int channels_;
    int level_;
    EmbeddedMetadata metadata_;
    std::size_t rowBytes_;  // a filtered row: the filter byte, then the samples
    int rowsWritten_ = 0;
    bool started_ = false;
    bool failed_ = false;
    std::uint32_t adler_ = 1;
    std::vector<unsigned char> tail_;  // the last 32 KiB of filtered rows taken so far
    std::vector<Band> bands_;          // a ring: bands_[oldest_] is the first of inFlight_
    std::size_t oldest_ = 0;
    std::size_t inFlight_ = 0;
    std::vector<unsigned char> idat_;  // IDAT payload being filled
    WorkerPool pool_;                  // last: its threads stop before what they use goes
};

}  // namespace vitralis
