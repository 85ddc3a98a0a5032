// PNG written row by row as bands arrive: Sub-filtered rows deflated with Intel's igzip, in
// chunks written here around its zlib stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagefiles/writers/band_writer.h"

struct isal_zstream;

namespace vitralis {

class PngBandWriter : public BandWriter {
public:
    // igzip's level 1 gives zlib level 1's size on patchworks of photographs in half its time
    // (bench/png_deflate_bench).
    static constexpr int kDefaultLevel = 1;

    // An 8-bit image of 1 (grey), 3 (BGR) or 4 (BGRA) channels; `level` is igzip's, 0 to 3.
    PngBandWriter(int fd, int width, int height, int channels, int level = kDefaultLevel);
    ~PngBandWriter() override;
    PngBandWriter(const PngBandWriter&) = delete;
    PngBandWriter& operator=(const PngBandWriter&) = delete;

    bool WriteBand(const cv::Mat& band) override;
    bool Finish() override;

private:
    bool WriteHeader();
    bool WriteChunk(const char* type, const unsigned char* data, std::size_t size);
    // Deflates what is in `filtered_`; with `last`, also ends the stream.
    bool Deflate(std::size_t size, bool last);
    bool Fail();

    int fd_;
    int width_;
    int height_;
    int channels_;
    int rowsWritten_ = 0;
    bool started_ = false;
    bool failed_ = false;
    std::unique_ptr<isal_zstream> stream_;
    std::vector<unsigned char> levelBuffer_;
    std::vector<unsigned char> filtered_;
    std::vector<unsigned char> compressed_;  // IDAT payload being filled
};

}  // namespace vitralis
