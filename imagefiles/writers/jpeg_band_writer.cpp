#include "imagefiles/writers/jpeg_band_writer.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "imagefiles/writers/write_all.h"

namespace vitralis {

namespace {

constexpr unsigned char kMarker = 0xFF;
constexpr unsigned char kFirstRestart = 0xD0;  // RST0; RST0 to RST7 come in turn
constexpr unsigned char kEndOfImage = 0xD9;
// Below this many bytes a band is copied in one task.
constexpr std::size_t kMinCopyTaskBytes = 256 * 1024;

}  // namespace

JpegBandWriter::JpegBandWriter(int fd, int width, int height, int channels, int threads,
                               const EmbeddedMetadata& metadata)
    : fd_(fd), layout_(JpegLayoutOf(width, height, channels)),
      rowBytes_(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels)),
      rows_(rowBytes_, layout_.stripRows), pool_(threads == 0 ? WorkerPool::DefaultThreads() : threads)
{
    try {
        JpegStripEncoder encoder;
        failed_ = !encoder.Header(layout_, header_, metadata);
        if (failed_) {
            LibraryFailed(encoder.message());
        }
    } catch (const std::exception&) {
        failed_ = true;
    }
}

JpegBandWriter::~JpegBandWriter()
{
    pool_.Wait();
}

bool JpegBandWriter::Fail()
{
    pool_.Wait();
    busyStrips_ = 0;
    failed_ = true;
    return false;
}

void JpegBandWriter::EncodeStrip(std::size_t index)
{
    Strip& strip = strips_[index];
    strip.ok = false;
    try {
        std::unique_ptr<JpegStripEncoder> encoder;
        {
            const std::lock_guard<std::mutex> lock(encodersMutex_);
            if (!idleEncoders_.empty()) {
                encoder = std::move(idleEncoders_.back());
                idleEncoders_.pop_back();
            }
        }
        if (encoder == nullptr) {
            encoder = std::make_unique<JpegStripEncoder>();
        }
        strip.ok = encoder->Strip(layout_, rows_.strip(index), rows_.rowsOf(index), rowBytes_, strip.bytes,
                                  &strip.begin, &strip.end);
        if (!strip.ok) {
            strip.message = encoder->message();
        }
        const std::lock_guard<std::mutex> lock(encodersMutex_);
        idleEncoders_.push_back(std::move(encoder));
    } catch (const std::exception&) {
        strip.ok = false;  // no memory: the file fails
    }
}

void JpegBandWriter::Dispatch(bool all)
{
    busyStrips_ = rows_.TakeStrips(all);
    if (strips_.size() < busyStrips_) {
        strips_.resize(busyStrips_);
    }
    pool_.Run(busyStrips_, [this](std::size_t i) { EncodeStrip(i); });
}

bool JpegBandWriter::Collect()
{
    pool_.Wait();
    const std::size_t strips = busyStrips_;
    busyStrips_ = 0;
    for (std::size_t i = 0; i < strips; ++i) {
        Strip& strip = strips_[i];
        if (!strip.ok) {
            LibraryFailed(strip.message);
            return false;
        }
        std::size_t from = strip.begin;
        if (stripsWritten_ > 0) {
            // The restart marker that ends the interval before goes where the strip's own
            // scan header ended, so that both go out in one write.
            strip.bytes[from - 2] = kMarker;
            strip.bytes[from - 1] = static_cast<unsigned char>(kFirstRestart + (stripsWritten_ - 1) % 8);
            from -= 2;
        }
        if (!WriteAll(fd_, strip.bytes.data() + from, strip.end - from)) {
            WriteFailed();
            return false;
        }
        ++stripsWritten_;
    }
    return true;
}

bool JpegBandWriter::WriteBand(const cv::Mat& band)
{
    if (failed_ || !BandFits(band, layout_.width, layout_.height, layout_.channels, rowsWritten_) ||
        !Collect()) {
        return Fail();
    }
    try {
        if (rowsWritten_ == 0 && !WriteAll(fd_, header_.data(), header_.size())) {
            WriteFailed();
            return Fail();
        }
        unsigned char* const copy = rows_.Append(band.rows);
        const std::size_t tasks =
            std::clamp<std::size_t>(static_cast<std::size_t>(band.rows) * rowBytes_ / kMinCopyTaskBytes, 1,
                                    std::min<std::size_t>(static_cast<std::size_t>(pool_.tasks()),
                                                          static_cast<std::size_t>(band.rows)));
        pool_.Run(tasks, [this, &band, copy, tasks](std::size_t i) {
            const int first = static_cast<int>(static_cast<std::size_t>(band.rows) * i / tasks);
            const int end = static_cast<int>(static_cast<std::size_t>(band.rows) * (i + 1) / tasks);
            for (int y = first; y < end; ++y) {
                std::memcpy(copy + static_cast<std::size_t>(y) * rowBytes_, band.ptr(y), rowBytes_);
            }
        });
        pool_.Wait();
        rowsWritten_ += band.rows;
        Dispatch(rowsWritten_ == layout_.height);
    } catch (const std::exception&) {
        return Fail();  // no memory
    }
    return true;
}

bool JpegBandWriter::Finish()
{
    if (failed_ || rowsWritten_ != layout_.height || !Collect()) {
        return Fail();
    }
    const unsigned char end[] = {kMarker, kEndOfImage};
    failed_ = true;  // the file is complete; nothing more may be written to it
    if (!WriteAll(fd_, end, sizeof end)) {
        WriteFailed();
        return false;
    }
    return true;
}

}  // namespace vitralis
