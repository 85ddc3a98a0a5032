// TIFF through libtiff as bands arrive, with the tags cv::imwrite sets: LZW with the
// horizontal predictor, strips of about 8 KiB (at least a row), RGB or grey, one plane. The
// strips of a band are compressed on every core while the next band is drawn, then written
// raw and in order.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "imagefiles/writers/band_writer.h"
#include "imagefiles/writers/tiff_strip_encoder.h"
#include "imagefiles/writers/worker_pool.h"

struct tiff;

namespace vitralis {

// Whether a file of this image could pass classic TIFF's 4 GiB offsets: a bound on the
// file (LZW's worst case, 12 bits a byte, plus per-strip codes and tables), not a guess.
bool TiffNeedsBigTiff(int width, int height, int channels);

class TiffBandWriter : public BandWriter {
public:
    // BigTIFF where TiffNeedsBigTiff says so, else classic TIFF. `threads` 0 is every core,
    // 1 the caller's thread alone.
    TiffBandWriter(int fd, int width, int height, int channels, int threads = 0);
    TiffBandWriter(int fd, int width, int height, int channels, int threads, bool bigTiff);
    ~TiffBandWriter() override;
    TiffBandWriter(const TiffBandWriter&) = delete;
    TiffBandWriter& operator=(const TiffBandWriter&) = delete;

    bool WriteBand(const cv::Mat& band) override;
    bool Finish() override;

private:
    // Strips from `firstStrip` on, compressed by one thread.
    struct Part {
        Part(int width, int channels, int rowsPerStrip) : encoder(width, channels, rowsPerStrip) {}
        TiffStripEncoder encoder;
        std::uint32_t firstStrip = 0;
        int firstRow = 0;  // in `compressing_`
        int rows = 0;
        bool ok = true;
    };

    static int OnMessage(tiff* file, void* writer, const char* module, const char* format, va_list arguments);
    // Hands the whole strips among the rows taken so far (with `all`, the short last one too)
    // to the threads.
    void Dispatch(bool all);
    void CompressPart(Part& part);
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
    std::size_t busyParts_ = 0;               // parts of the strips in flight
    std::vector<unsigned char> taken_;        // rows not yet in a strip being compressed
    std::vector<unsigned char> compressing_;  // the rows of the strips in flight
    std::vector<Part> parts_;
    WorkerPool pool_;  // last: its threads stop before what they use goes
};

}  // namespace vitralis
