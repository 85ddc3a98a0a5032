#include "imagefiles/writers/tiff_band_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include <tiffio.h>
#include <unistd.h>

#include "imagefiles/writers/png_sub_filter.h"
#include "imagefiles/writers/tiff_strip_encoder.h"

namespace vitralis {

namespace {

constexpr std::uint64_t kClassicTiffMaxBytes = 0xFFFFFFFFULL;
// Large enough that a strip's fresh deflate window costs little, small enough that a band
// of a small result still makes a strip for most threads.
constexpr int kStripBytes = 1 << 18;
// A strip's offset and byte count in the directory, at 8 bytes each; and the header, the
// directory's tags and its values.
constexpr std::uint64_t kStripEntryBytes = 16;
constexpr std::uint64_t kFixedOverheadBytes = 4096;
// Below this many rows' bytes a band is put through the predictor in one task.
constexpr std::size_t kMinFilterTaskBytes = 256 * 1024;

int RowsPerStrip(int width, int height, int channels)
{
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * channels;
    return static_cast<int>(std::clamp<std::int64_t>(kStripBytes / rowBytes, 1, height));
}

}  // namespace

bool TiffNeedsBigTiff(int width, int height, int channels)
{
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(channels);
    const int rowsPerStrip = RowsPerStrip(width, height, channels);
    const std::uint64_t strips = (static_cast<std::uint64_t>(height) + rowsPerStrip - 1) / rowsPerStrip;
    // Every strip a full one, at its worst.
    const std::uint64_t bound =
        strips * (TiffStripBound(rowBytes * static_cast<std::uint64_t>(rowsPerStrip)) + kStripEntryBytes) +
        kFixedOverheadBytes;
    return bound > kClassicTiffMaxBytes;
}

TiffBandWriter::TiffBandWriter(int fd, int width, int height, int channels, int threads,
                               const EmbeddedMetadata& metadata)
    : TiffBandWriter(fd, width, height, channels, threads, TiffNeedsBigTiff(width, height, channels),
                     metadata)
{
}

TiffBandWriter::TiffBandWriter(int fd, int width, int height, int channels, int threads, bool bigTiff,
                               const EmbeddedMetadata& metadata)
    : width_(width), height_(height), channels_(channels),
      rowsPerStrip_(RowsPerStrip(width, height, channels)),
      rowBytes_(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels)),
      rows_(rowBytes_, rowsPerStrip_), pool_(threads == 0 ? WorkerPool::DefaultThreads() : threads)
{
    fd_ = dup(fd);
    if (fd_ < 0) {
        failed_ = true;
        return;
    }
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffBandWriter::OnMessage, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffBandWriter::OnMessage, nullptr);
    errno = 0;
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
    if (!metadata.iccProfile.empty() &&
        TIFFSetField(file_, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata.iccProfile.size()),
                     metadata.iccProfile.data()) != 1) {
        failed_ = true;
    }
    if (metadata.dotsPerInch) {
        const auto perInch = static_cast<float>(*metadata.dotsPerInch);
        if (TIFFSetField(file_, TIFFTAG_XRESOLUTION, perInch) != 1 ||
            TIFFSetField(file_, TIFFTAG_YRESOLUTION, perInch) != 1 ||
            TIFFSetField(file_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) != 1) {
            failed_ = true;
        }
    }
}

TiffBandWriter::~TiffBandWriter()
{
    pool_.Wait();
    Close();
}

// libtiff's errors and warnings: the program prints only its own words, so they are not
// printed; an error marks the file as failed and is kept as its cause, with the errno of the
// write that failed when one did (errno is cleared before each call that writes).
int TiffBandWriter::OnMessage(tiff*, void* writer, const char*, const char* format, va_list arguments)
{
    if (writer != nullptr) {
        const int error = errno;
        auto& self = *static_cast<TiffBandWriter*>(writer);
        if (error != 0) {
            self.WriteFailed();
        }
        char text[512] = {};
        std::vsnprintf(text, sizeof text, format, arguments);
        self.LibraryFailed(text);
        self.failed_ = true;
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
    busyStrips_ = 0;
    failed_ = true;
    Close();
    return false;
}

void TiffBandWriter::CompressStrip(std::size_t index)
{
    Strip& strip = strips_[index];
    const std::optional<std::size_t> made = CompressTiffStrip(
        rows_.strip(index), static_cast<std::size_t>(rows_.rowsOf(index)) * rowBytes_, strip.compressed);
    strip.ok = made.has_value();
    strip.bytes = made.value_or(0);
}

void TiffBandWriter::Dispatch(bool all)
{
    busyStrips_ = rows_.TakeStrips(all).strips;
    if (strips_.size() < busyStrips_) {
        strips_.resize(busyStrips_);
    }
    pool_.Run(busyStrips_, [this](std::size_t i) { CompressStrip(i); });
}

bool TiffBandWriter::Collect()
{
    pool_.Wait();
    const std::size_t strips = busyStrips_;
    busyStrips_ = 0;
    for (std::size_t i = 0; i < strips; ++i) {
        const Strip& strip = strips_[i];
        const auto bytes = static_cast<tmsize_t>(strip.bytes);
        errno = 0;
        if (!strip.ok ||
            TIFFWriteRawStrip(file_, stripsDispatched_, const_cast<unsigned char*>(strip.compressed.data()),
                              bytes) != bytes ||
            failed_) {
            return false;
        }
        ++stripsDispatched_;
    }
    return true;
}

bool TiffBandWriter::WriteBand(const cv::Mat& band)
{
    if (failed_ || file_ == nullptr || !BandFits(band, width_, height_, channels_, rowsWritten_) ||
        !Collect()) {
        return Fail();
    }
    // The predictor, with the swap to TIFF's RGB, writes the writer's own copy of the band on
    // every core: cheaper than a plain copy on this thread. The caller has its band back then.
    unsigned char* predicted = nullptr;
    try {
        predicted = rows_.Append(band.rows);
    } catch (const std::exception&) {
        return Fail();  // no memory
    }
    const std::size_t tasks = std::clamp<std::size_t>(
        static_cast<std::size_t>(band.rows) * rowBytes_ / kMinFilterTaskBytes, 1,
        std::min<std::size_t>(static_cast<std::size_t>(pool_.tasks()), static_cast<std::size_t>(band.rows)));
    pool_.Run(tasks, [this, &band, predicted, tasks](std::size_t i) {
        const int first = static_cast<int>(static_cast<std::size_t>(band.rows) * i / tasks);
        const int end = static_cast<int>(static_cast<std::size_t>(band.rows) * (i + 1) / tasks);
        for (int y = first; y < end; ++y) {
            SubFilterSamples(band.ptr(y), width_, channels_,
                             predicted + static_cast<std::size_t>(y) * rowBytes_);
        }
    });
    pool_.Wait();
    rowsWritten_ += band.rows;
    Dispatch(rowsWritten_ == height_);
    return true;
}

bool TiffBandWriter::Finish()
{
    if (failed_ || file_ == nullptr || rowsWritten_ != height_ || !Collect()) {
        return Fail();
    }
    errno = 0;
    if (TIFFWriteDirectory(file_) != 1 || failed_) {
        return Fail();
    }
    Close();
    failed_ = true;  // the file is complete; nothing more may be written to it
    return true;
}

}  // namespace vitralis
