// PFM, floats from 0 to 1, written band by band: its rows are stored bottom up and its size is
// known, so every band goes straight to its place from the end of the file.
#pragma once

#include <cstdint>
#include <string>

#include "imagefiles/writers/band_writer.h"

namespace vitralis {

// The bytes cv::imwrite writes for the picture converted to floats from 0 to 1: "PF" for BGR
// (stored RGB), "Pf" for grey, the width and height, a scale of -1 (little-endian floats),
// then the rows from the bottom one up.
class PfmBandWriter : public BandWriter {
public:
    // Grey or BGR, as the image library's encoder takes them.
    static bool Holds(int channels) { return channels == 1 || channels == 3; }
    static std::uint64_t FileSize(std::int64_t width, std::int64_t height, int channels);

    PfmBandWriter(int fd, int width, int height, int channels);

    bool WriteBand(const cv::Mat& band) override;
    bool Finish() override;

private:
    int fd_;
    int width_;
    int height_;
    int channels_;
    std::string header_;
    std::uint64_t rowBytes_;
    int rowsWritten_ = 0;
    bool failed_ = false;
};

}  // namespace vitralis
