// Baseline JPEG through libjpeg, scanlines as bands arrive, with cv::imwrite's settings:
// quality 95, 4:2:0, standard Huffman tables, no restart markers.
#pragma once

#include <memory>

#include "imagefiles/writers/band_writer.h"

namespace vitralis {

class JpegBandWriter : public BandWriter {
public:
    // An 8-bit image of 1 (grey), 3 (BGR) or 4 (BGRA, alpha dropped as OpenCV drops it)
    // channels, at most 65 500 pixels a side (libjpeg's limit; larger ones fail).
    JpegBandWriter(int fd, int width, int height, int channels);
    ~JpegBandWriter() override;
    JpegBandWriter(const JpegBandWriter&) = delete;
    JpegBandWriter& operator=(const JpegBandWriter&) = delete;

    bool WriteBand(const cv::Mat& band) override;
    bool Finish() override;

    struct State;

private:
    bool Fail();

    std::unique_ptr<State> state_;
    int width_;
    int height_;
    int channels_;
    int rowsWritten_ = 0;
    bool started_ = false;
    bool failed_ = false;
};

}  // namespace vitralis
