// TIFF through libtiff, scanline by scanline as bands arrive, with the tags cv::imwrite
// sets: LZW with the horizontal predictor, strips of about 8 KiB (at least a row), RGB or
// grey, one plane.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "imagefiles/writers/band_writer.h"

struct tiff;

namespace vitralis {

// Whether a file of this image could pass classic TIFF's 4 GiB offsets: a bound on the
// file (LZW's worst case, 12 bits a byte, plus per-strip codes and tables), not a guess.
bool TiffNeedsBigTiff(int width, int height, int channels);

class TiffBandWriter : public BandWriter {
public:
    // BigTIFF where TiffNeedsBigTiff says so, else classic TIFF.
    TiffBandWriter(int fd, int width, int height, int channels);
    TiffBandWriter(int fd, int width, int height, int channels, bool bigTiff);
    ~TiffBandWriter() override;
    TiffBandWriter(const TiffBandWriter&) = delete;
    TiffBandWriter& operator=(const TiffBandWriter&) = delete;

    bool WriteBand(const cv::Mat& band) override;
    bool Finish() override;

private:
    static int OnMessage(tiff* file, void* writer, const char* module, const char* format, va_list arguments);
    bool Fail();
    void Close();

    int fd_ = -1;  // the caller's descriptor, duplicated: libtiff closes what it is given
    tiff* file_ = nullptr;
    int width_;
    int height_;
    int channels_;
    int rowsWritten_ = 0;
    bool failed_ = false;
    std::vector<unsigned char> row_;
};

}  // namespace vitralis
