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
// Bands whose strips may be encoded at once: a band holds only about five strips at large N,
// too few for every core, and nobody should wait for a band's last strip. More than one only
// while they hold no more than this, since each is a copy of a band the drawing holds too.
constexpr std::size_t kBandsInFlight = 3;
constexpr std::size_t kMaxHeldBytes = std::size_t{64} << 20;

}  // namespace

JpegBandWriter::JpegBandWriter(int fd, int width, int height, int channels, int threads,
                               const EmbeddedMetadata& metadata)
    : fd_(fd), layout_(JpegLayoutOf(width, height, channels)),
      rowBytes_(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels)),
      rows_(rowBytes_, layout_.stripRows, static_cast<int>(kBandsInFlight) + 1), bands_(kBandsInFlight),
      pool_(threads == 0 ? WorkerPool::DefaultThreads() : threads)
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
    for (const Band& band : bands_) {
        pool_.Wait(band.encoding);
    }
}

bool JpegBandWriter::Fail()
{
    for (Band& band : bands_) {
        pool_.Wait(band.encoding);
        band.encoding.reset();
    }
    inFlight_ = 0;
    failed_ = true;
    return false;
}

void JpegBandWriter::EncodeStrip(Band& band, std::size_t index)
{
    Strip& strip = band.strips[index];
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
        strip.ok = encoder->Strip(layout_, band.rows.strip(index), band.rows.rowsOf(index), rowBytes_,
                                  strip.bytes, &strip.begin, &strip.end);
        if (!strip.ok) {
            strip.message = encoder->message();
        }
        const std::lock_guard<std::mutex> lock(encodersMutex_);
        idleEncoders_.push_back(std::move(encoder));
    } catch (const std::exception&) {
        strip.ok = false;  // no memory: the file fails
    }
}

bool JpegBandWriter::WriteOldest()
{
    Band& band = bands_[oldest_];
    pool_.Wait(band.encoding);
    band.encoding.reset();
    oldest_ = (oldest_ + 1) % bands_.size();
    --inFlight_;
    for (std::size_t i = 0; i < band.rows.strips; ++i) {
        Strip& strip = band.strips[i];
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

bool JpegBandWriter::WriteDone(bool all)
{
    while (inFlight_ > 0 && (all || pool_.Done(bands_[oldest_].encoding))) {
        if (!WriteOldest()) {
            return false;
        }
    }
    return true;
}

bool JpegBandWriter::WriteBand(const cv::Mat& band)
{
    if (failed_ || !BandFits(band, layout_.width, layout_.height, layout_.channels, rowsWritten_)) {
        return Fail();
    }
    if (rowsWritten_ == 0 && !WriteAll(fd_, header_.data(), header_.size())) {
        WriteFailed();
        return Fail();
    }
    const std::size_t bandBytes = static_cast<std::size_t>(band.rows) * rowBytes_;
    const auto heldBytes = [this] {
        std::size_t held = 0;
        for (std::size_t i = 0; i < inFlight_; ++i) {
            held += bands_[(oldest_ + i) % bands_.size()].rows.bytes;
        }
        return held;
    };
    if (!WriteDone(false)) {
        return Fail();
    }
    while (inFlight_ > 0 && (inFlight_ == bands_.size() || heldBytes() + bandBytes > kMaxHeldBytes)) {
        if (!WriteOldest()) {
            return Fail();
        }
    }
    try {
        unsigned char* const copy = rows_.Append(band.rows);
        const std::size_t tasks =
            std::clamp<std::size_t>(bandBytes / kMinCopyTaskBytes, 1,
                                    std::min<std::size_t>(static_cast<std::size_t>(pool_.tasks()),
                                                          static_cast<std::size_t>(band.rows)));
        // The caller has its band back once it is copied, so the threads take the copy before
        // any strip.
        pool_.Wait(pool_.Start(
            tasks,
            [this, &band, copy, tasks](std::size_t i) {
                const int first = static_cast<int>(static_cast<std::size_t>(band.rows) * i / tasks);
                const int end = static_cast<int>(static_cast<std::size_t>(band.rows) * (i + 1) / tasks);
                for (int y = first; y < end; ++y) {
                    std::memcpy(copy + static_cast<std::size_t>(y) * rowBytes_, band.ptr(y), rowBytes_);
                }
            },
            WorkerPool::Priority::Urgent));
        rowsWritten_ += band.rows;
        Band& into = bands_[(oldest_ + inFlight_) % bands_.size()];
        into.rows = rows_.TakeStrips(rowsWritten_ == layout_.height);
        if (into.strips.size() < into.rows.strips) {
            into.strips.resize(into.rows.strips);
        }
        into.encoding = pool_.Start(into.rows.strips, [this, &into](std::size_t i) { EncodeStrip(into, i); });
        ++inFlight_;
    } catch (const std::exception&) {
        return Fail();  // no memory
    }
    return true;
}

bool JpegBandWriter::Finish()
{
    if (failed_ || rowsWritten_ != layout_.height || !WriteDone(true)) {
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
