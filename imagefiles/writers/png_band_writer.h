// PNG written as bands arrive: each band deflated with Intel's igzip on every core while the
// next one is drawn, straight from its rows, each part Sub-filtered just before its deflate
// takes it, in chunks written here around the zlib stream.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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

    // Returns while the band is compressed, holding it until the next call returns (as the
    // caller leaves it); the band before is waited for and written meanwhile. A band source is
    // held until the call kSourcesHeld after its own returns, and the last band is written before its
    // own call returns.
    bool WriteBand(const cv::Mat& band) override;
    // Its pixels are made part by part on the compressing threads, just before their filter.
    bool TakesBandSources() const override { return true; }
    bool WriteBandSource(const BandSource& band) override;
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
    // A band on its way: its rows, held until they are deflated, and the parts made of them.
    struct Band {
        MatBandSource held;  // a band given in memory
        const BandSource* pixels = nullptr;
        std::vector<unsigned char> history;  // the last 32 KiB of the filtered rows before it
        std::vector<Part> parts;
        WorkerPool::BatchPtr deflating;
    };

    bool Take(const BandSource& band, Band& into);
    bool WriteHeader();
    bool WriteChunk(const char* type, const unsigned char* data, std::size_t size);
    bool AppendIdat(const unsigned char* data, std::size_t size);
    // Where Filter put the rows in its buffer: they begin at rowsAt, after the windowBytes
    // (at most 32 KiB) of filtered rows that came before them.
    struct Filtered {
        std::size_t rowsAt = 0;
        std::size_t windowBytes = 0;
        std::size_t rowsBytes = 0;
    };
    // The filtered rows of `band` from `firstRow` up to `endRow`, after the window before them.
    Filtered Filter(const Band& band, int firstRow, int endRow, std::vector<unsigned char>& out) const;
    void DeflatePart(const Band& band, Part& part, bool endsStream);
    // Waits for the oldest band in flight, writes it and lets it go.
    bool WriteOldest();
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
    static constexpr std::size_t kBands = kSourcesHeld + 1;
    Band bands_[kBands];  // a ring: those in flight from oldest_ on, then the one taken next
    std::size_t oldest_ = 0;
    int inFlight_ = 0;
    std::vector<unsigned char> idat_;  // IDAT payload being filled
    std::mutex buffersMutex_;
    std::vector<std::unique_ptr<std::vector<unsigned char>>> idleBuffers_;  // one a thread at most
    WorkerPool pool_;  // last: its threads stop before what they use goes
};

}  // namespace vitralis
