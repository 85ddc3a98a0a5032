// Binary PPM, PGM and PBM, written band by band straight to each row's place in the file.
#pragma once

#include <cstdint>
#include <string>

#include "imagefiles/writers/band_writer.h"
#include "imagefiles/writers/output_format.h"

namespace vitralis {

// The bytes cv::imwrite writes for the picture as `conversion` turns it: "P6" for three
// channels, "P5" for grey, "P4" for black and white (a set bit is black, rows padded to a
// byte), after a header of the width, the height and, but for P4, 255.
class NetpbmBandWriter : public BandWriter {
public:
    // Whether the picture as `conversion` turns an image of `channels` is one netpbm holds:
    // grey or BGR, as the image library's encoder takes them.
    static bool Holds(PixelConversion conversion, int channels);
    // The file's size for such an image.
    static std::uint64_t FileSize(PixelConversion conversion, std::int64_t width, std::int64_t height,
                                  int channels);

    NetpbmBandWriter(int fd, int width, int height, int channels, PixelConversion conversion);

    bool WriteBand(const cv::Mat& band) override;
    bool Finish() override;

private:
    int fd_;
    int width_;
    int height_;
    int channels_;
    PixelConversion conversion_;
    std::string header_;
    std::uint64_t rowBytes_;
    int rowsWritten_ = 0;
    bool failed_ = false;
};

}  // namespace vitralis
