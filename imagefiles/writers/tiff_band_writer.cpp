#include "imagefiles/writers/tiff_band_writer.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <exception>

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

// OpenCV's BGR(A) to TIFF's RGB(A), in place.
void SwapRedAndBlue(unsigned char* samples, std::size_t pixels, int channels)
{
    for (std::size_t i = 0; i < pixels; ++i, samples += channels) {
        std::swap(samples[0], samples[2]);
    }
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

TiffBandWriter::TiffBandWriter(int fd, int width, int height, int channels, int threads)
    : TiffBandWriter(fd, width, height, channels, threads, TiffNeedsBigTiff(width, height, channels))
{
}

TiffBandWriter::TiffBandWriter(int fd, int width, int height, int channels, int threads, bool bigTiff)
    : width_(width), height_(height), channels_(channels),
      rowsPerStrip_(RowsPerStrip(width, height, channels)),
      rowBytes_(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels)),
      pool_(threads == 0 ? WorkerPool::DefaultThreads() : threads)
{
    for (int i = 0; i < pool_.tasks(); ++i) {
        parts_.emplace_back(width, channels, rowsPerStrip_);
    }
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
    if (!SetTiffTags(file_, width, height, channels, rowsPerStrip_)) {
        failed_ = true;
    }
}

TiffBandWriter::~TiffBandWriter()
{
    pool_.Wait();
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
    pool_.Wait();
    busyParts_ = 0;
    failed_ = true;
    Close();
    return false;
}

void TiffBandWriter::CompressPart(Part& part)
{
    part.ok = false;
    try {
        unsigned char* samples = compressing_.data() + static_cast<std::size_t>(part.firstRow) * rowBytes_;
        if (channels_ > 1) {
            SwapRedAndBlue(samples, static_cast<std::size_t>(part.rows) * static_cast<std::size_t>(width_),
                           channels_);
        }
        part.ok = part.encoder.Encode(samples, part.rows);
    } catch (const std::exception&) {
        part.ok = false;  // no memory: the file fails
    }
}

void TiffBandWriter::Dispatch(bool all)
{
    const int rowsTaken = static_cast<int>(taken_.size() / rowBytes_);
    const int strips = all ? (rowsTaken + rowsPerStrip_ - 1) / rowsPerStrip_ : rowsTaken / rowsPerStrip_;
    const int rows = std::min(strips * rowsPerStrip_, rowsTaken);
    // What does not fill a strip waits for the next band.
    std::swap(taken_, compressing_);
    taken_.assign(compressing_.begin() +
                      static_cast<std::ptrdiff_t>(static_cast<std::size_t>(rows) * rowBytes_),
                  compressing_.end());
    compressing_.resize(static_cast<std::size_t>(rows) * rowBytes_);

    busyParts_ = static_cast<std::size_t>(std::min(strips, pool_.tasks()));
    for (std::size_t i = 0; i < busyParts_; ++i) {
        const int firstStrip = strips * static_cast<int>(i) / static_cast<int>(busyParts_);
        const int endStrip = strips * static_cast<int>(i + 1) / static_cast<int>(busyParts_);
        Part& part = parts_[i];
        part.firstStrip = stripsDispatched_ + static_cast<std::uint32_t>(firstStrip);
        part.firstRow = firstStrip * rowsPerStrip_;
        part.rows = std::min(endStrip * rowsPerStrip_, rows) - part.firstRow;
    }
    stripsDispatched_ += static_cast<std::uint32_t>(strips);
    pool_.Run(busyParts_, [this](std::size_t i) { CompressPart(parts_[i]); });
}

bool TiffBandWriter::Collect()
{
    pool_.Wait();
    const std::size_t parts = busyParts_;
    busyParts_ = 0;
    for (std::size_t i = 0; i < parts; ++i) {
        Part& part = parts_[i];
        if (!part.ok) {
            return false;
        }
        for (std::size_t s = 0; s < part.encoder.strips(); ++s) {
            const auto bytes = static_cast<tmsize_t>(part.encoder.stripBytes(s));
            if (TIFFWriteRawStrip(file_, part.firstStrip + static_cast<std::uint32_t>(s),
                                  part.encoder.strip(s), bytes) != bytes ||
                failed_) {
                return false;
            }
        }
    }
    return true;
}

bool TiffBandWriter::WriteBand(const cv::Mat& band)
{
    if (failed_ || file_ == nullptr || !BandFits(band, width_, height_, channels_, rowsWritten_) ||
        !Collect()) {
        return Fail();
    }
    for (int y = 0; y < band.rows; ++y) {
        taken_.insert(taken_.end(), band.ptr(y), band.ptr(y) + rowBytes_);
    }
    rowsWritten_ += band.rows;
    Dispatch(rowsWritten_ == height_);
    return true;
}

bool TiffBandWriter::Finish()
{
    if (failed_ || file_ == nullptr || rowsWritten_ != height_ || !Collect() ||
        TIFFWriteDirectory(file_) != 1 || failed_) {
        return Fail();
    }
    Close();
    failed_ = true;  // the file is complete; nothing more may be written to it
    return true;
}

}  // namespace vitralis
