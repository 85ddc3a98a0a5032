// Baseline JPEG as bands arrive, with cv::imwrite's settings: quality 95, 4:2:0, the standard
// Huffman tables. The bands are regrouped into strips of whole MCU rows, which are encoded on
// every core while the next bands are drawn, each one restart interval, and written in order
// with the restart markers between them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imagefiles/writers/band_writer.h"
#include "imagefiles/writers/jpeg_strip_encoder.h"
#include "imagefiles/writers/strip_rows.h"
#include "imagefiles/writers/worker_pool.h"

namespace vitralis {

class JpegBandWriter : public BandWriter {
public:
    // An 8-bit image of 1 (grey), 3 (BGR) or 4 (BGRA, alpha dropped as OpenCV drops it)
    // channels, at most 65 500 pixels a side (libjpeg's limit; larger ones fail). `threads` 0
    // is every core, 1 the caller's thread alone. `metadata`'s resolution goes into the JFIF
    // header's density.
    JpegBandWriter(int fd, int width, int height, int channels, int threads = 0,
                   const EmbeddedMetadata& metadata = {});
    ~JpegBandWriter() override;
    JpegBandWriter(const JpegBandWriter&) = delete;
    JpegBandWriter& operator=(const JpegBandWriter&) = delete;

    // Copies the band on every core into the writer's own rows and returns while its whole
    // strips are encoded; the strips before are written as they are done, and waited for only
    // when the writer holds as many bands as it may.
    bool WriteBand(const cv::Mat& band) override;
    bool Finish() override;

private:
    struct Strip {
        std::vector<unsigned char> bytes;  // only grows
        std::size_t begin = 0;             // the scan's bytes: bytes[begin, end)
        std::size_t end = 0;
        bool ok = true;
        std::string message;  // libjpeg's words when it failed
    };

    // The whole strips one band completed, on their way.
    struct Band {
        StripRows::Taken rows;
        std::vector<Strip> strips;
        WorkerPool::BatchPtr encoding;
    };

    void EncodeStrip(Band& band, std::size_t index);
    // Writes the oldest band's strips in flight, once they are encoded.
    bool WriteOldest();
    // Writes the bands in flight, oldest first: with `all`, every one; else those done.
    bool WriteDone(bool all);
    bool Fail();

    int fd_;
    JpegLayout layout_;
    std::size_t rowBytes_;
    int rowsWritten_ = 0;
    std::size_t stripsWritten_ = 0;
    bool failed_ = false;
    std::vector<unsigned char> header_;
    StripRows rows_;
    std::vector<Band> bands_;  // a ring: bands_[oldest_] is the first of inFlight_
    std::size_t oldest_ = 0;
    std::size_t inFlight_ = 0;
    std::mutex encodersMutex_;
    std::vector<std::unique_ptr<JpegStripEncoder>> idleEncoders_;  // one a thread at most
    WorkerPool pool_;  // last: its threads stop before what they use goes
};

}  // namespace vitralis
