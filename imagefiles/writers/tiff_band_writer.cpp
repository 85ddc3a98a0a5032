#include "imagefiles/writers/tiff_band_writer.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include <tiffio.h>
#include <unistd.h>

namespace vitralis {

namespace {

constexpr std::uint64_t kClassicTiffMaxBytes = 0xFFFFFFFFULL;
constexpr int kStripBytes = 1 << 13;
// A strip's LZW clear and end codes with a byte of padding, and its offset and byte count
// in the directory at 8 bytes each; and the header, the directory's tags and its values.
constexpr std::uint64_t kStripOverheadBytes = 8 + 16;
constexpr std::uint64_t kFixedOverheadBytes = 4096;

int RowsPerStrip(int width, int height, int channels)
{
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * channels;
    return static_cast<int>(std::clamp<std::int64_t>(kStripBytes / rowBytes, 1, height));
}

}  // namespace

bool TiffNeedsBigTiff(int width, int height, int channels)
{
    const std::uint64_t raw = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
                              static_cast<std::uint64_t>(channels);
    const int rowsPerStrip = RowsPerStrip(width, height, channels);
    const std::uint64_t strips = (static_cast<std::uint64_t>(height) + rowsPerStrip - 1) / rowsPerStrip;
    // LZW codes are at most 12 bits and each stands for at least one byte.
    const std::uint64_t bound = raw / 2 * 3 + 2 + strips * kStripOverheadBytes + kFixedOverheadBytes;
    return bound > kClassicTiffMaxBytes;
}

TiffBandWriter::TiffBandWriter(int fd, int width, int height, int channels)
    : TiffBandWriter(fd, width, height, channels, TiffNeedsBigTiff(width, height, channels))
{
}

TiffBandWriter::TiffBandWriter(int fd, int width, int height, int channels, bool bigTiff)
    : width_(width), height_(height), channels_(channels),
      row_(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels))
{
    fd_ = dup(fd);
    if (fd_ < 0) {
        failed_ = true;
        return;
    }
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffBandWriter::OnMessage, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffBandWriter::OnMessage, nullptr);
    file_ = TIFFFdOpenExt(fd_, "", bigTiff ? "w8" : "w", options);
    TIFFOpenOptionsFree(options);
    if (file_ == nullptr) {
        close(fd_);
        fd_ = -1;
        failed_ = true;
        return;
    }
    const bool tagged =
        TIFFSetField(file_, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) == 1 &&
        TIFFSetField(file_, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) == 1 &&
        TIFFSetField(file_, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
        TIFFSetField(file_, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1 &&
        TIFFSetField(file_, TIFFTAG_PHOTOMETRIC, channels > 1 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) ==
            1 &&
        TIFFSetField(file_, TIFFTAG_SAMPLESPERPIXEL, channels) == 1 &&
        TIFFSetField(file_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
        TIFFSetField(file_, TIFFTAG_ROWSPERSTRIP, RowsPerStrip(width, height, channels)) == 1 &&
        TIFFSetField(file_, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1 &&
        TIFFSetField(file_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
    if (!tagged) {
        failed_ = true;
    }
}

TiffBandWriter::~TiffBandWriter()
{
    Close();
}

// libtiff's errors and warnings: the program prints only its own words, so they are
// swallowed, and an error marks the file as failed.
int TiffBandWriter::OnMessage(tiff*, void* writer, const char*, const char*, va_list)
{
    if (writer != nullptr) {
        static_cast<TiffBandWriter*>(writer)->failed_ = true;
    }
    return 1;
}

void TiffBandWriter::Close()
{
    if (file_ != nullptr) {
        TIFFCleanup(file_);  // frees without writing anything more
        file_ = nullptr;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool TiffBandWriter::Fail()
{
    failed_ = true;
    Close();
    return false;
}

bool TiffBandWriter::WriteBand(const cv::Mat& band)
{
    if (failed_ || file_ == nullptr || !BandFits(band, width_, height_, channels_, rowsWritten_)) {
        return Fail();
    }
    for (int y = 0; y < band.rows; ++y) {
        const unsigned char* in = band.ptr(y);
        if (channels_ == 1) {
            std::memcpy(row_.data(), in, row_.size());
        } else {
            // OpenCV's BGR(A) to TIFF's RGB(A); the buffer is ours since libtiff's predictor
            // overwrites what it is given.
            unsigned char* out = row_.data();
            for (int x = 0; x < width_; ++x, in += channels_, out += channels_) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                if (channels_ == 4) {
                    out[3] = in[3];
                }
            }
        }
        if (TIFFWriteScanline(file_, row_.data(), static_cast<std::uint32_t>(rowsWritten_ + y), 0) != 1 ||
            failed_) {
            return Fail();
        }
    }
    rowsWritten_ += band.rows;
    return true;
}

bool TiffBandWriter::Finish()
{
    if (failed_ || file_ == nullptr || rowsWritten_ != height_ || TIFFWriteDirectory(file_) != 1 || failed_) {
        return Fail();
    }
    Close();
    failed_ = true;  // the file is complete; nothing more may be written to it
    return true;
}

}  // namespace vitralis
