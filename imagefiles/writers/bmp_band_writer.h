// Uncompressed BMP, written band by band straight to each row's place in the file.
#pragma once

#include <cstdint>

#include "imagefiles/writers/band_writer.h"

namespace vitralis {

// The size of the file BmpBandWriter writes: 54 header bytes, a grey palette for 1-channel
// images, and rows padded to 4 bytes.
std::uint64_t BmpFileSize(std::int64_t width, std::int64_t height, int channels);

// The largest file the header's 32-bit size field can describe.
constexpr std::uint64_t kBmpMaxFileBytes = 0xFFFFFFFFULL;

// The bytes cv::imwrite writes for an 8-bit image of 1, 3 or 4 channels: rows stored bottom
// up, so every band goes to a place known in advance and nothing is buffered between bands.
class BmpBandWriter : public BandWriter {
public:
    // `metadata`'s resolution goes into the header's pixels per metre.
    BmpBandWriter(int fd, int width, int height, int channels, const EmbeddedMetadata& metadata = {});

    bool WriteBand(const cv::Mat& band) override;
    bool Finish() override;

private:
    int fd_;
    int width_;
    int height_;
    int channels_;
    std::uint64_t rowBytes_;
    std::uint64_t headerBytes_;
    std::uint32_t pixelsPerMetre_ = 0;  // none
    int rowsWritten_ = 0;
    bool failed_ = false;
};

}  // namespace vitralis
