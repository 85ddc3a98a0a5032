#include "imagefiles/writers/png_band_writer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "imagefiles/writers/igzip_deflate.h"
#include "imagefiles/writers/png_sub_filter.h"
#include "imagefiles/writers/write_all.h"

namespace vitralis {

namespace {

constexpr std::size_t kChunkBytes = 1 << 20;  // IDAT chunks are this big
constexpr std::size_t kWindowBytes = 32 * 1024;
// Below this a part's stream set-up and flush would cost more than the core it gains.
constexpr std::size_t kMinPartBytes = 256 * 1024;
// igzip counts a call's input in 32 bits: a band of very tall patches is cut finer.
constexpr std::size_t kMaxPartBytes = std::size_t{1} << 30;
constexpr std::uint32_t kAdlerBase = 65521;
// Bands a writer holds while they are deflated: with a second one, the threads deflate one
// while the other is filtered, and nobody waits for a band's last parts. More than one only
// while they hold no more than this, since each is a copy of a band the drawing holds too.
constexpr std::size_t kBandsInFlight = 2;
constexpr std::size_t kMaxHeldBytes = std::size_t{64} << 20;

void PutBigEndian(unsigned char* out, std::uint32_t value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

// The Adler-32 of A followed by B from those of A and of B (B `length` bytes long): B's
// running sum is shifted by A's, and B's sum of sums by `length` times A's running sum.
std::uint32_t CombineAdler(std::uint32_t first, std::uint32_t second, std::uint64_t length)
{
    const std::uint64_t n = length % kAdlerBase;
    const std::uint64_t a1 = first & 0xFFFF, b1 = first >> 16;
    const std::uint64_t a2 = second & 0xFFFF, b2 = second >> 16;
    const std::uint64_t a = (a1 + a2 + kAdlerBase - 1) % kAdlerBase;
    const std::uint64_t b = (b1 + b2 + n * a1 + kAdlerBase - n) % kAdlerBase;
    return static_cast<std::uint32_t>(a | (b << 16));
}

}  // namespace

PngBandWriter::PngBandWriter(int fd, int width, int height, int channels, int threads, int level,
                             const EmbeddedMetadata& metadata)
    : fd_(fd), width_(width), height_(height), channels_(channels), level_(level), metadata_(metadata),
      rowBytes_(1 + static_cast<std::size_t>(width) * static_cast<std::size_t>(channels)),
      bands_(kBandsInFlight), pool_(threads == 0 ? WorkerPool::DefaultThreads() : threads)
{
    idat_.reserve(kChunkBytes);
    // The zlib header: deflate with a 32 KiB window, the fastest level, no dictionary.
    idat_.push_back(0x78);
    idat_.push_back(0x01);
}

PngBandWriter::~PngBandWriter()
{
    for (const Band& band : bands_) {
        pool_.Wait(band.deflating);
    }
}

bool PngBandWriter::Fail()
{
    failed_ = true;
    return false;
}

bool PngBandWriter::WriteChunk(const char* type, const unsigned char* data, std::size_t size)
{
    unsigned char head[8];
    PutBigEndian(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = crc32_gzip_refl(0, head + 4, 4);
    crc = crc32_gzip_refl(crc, data, size);
    unsigned char tail[4];
    PutBigEndian(tail, crc);
    if (WriteAll(fd_, head, sizeof head) && WriteAll(fd_, data, size) && WriteAll(fd_, tail, sizeof tail)) {
        return true;
    }
    WriteFailed();
    return false;
}

bool PngBandWriter::WriteHeader()
{
    static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char header[13] = {};
    PutBigEndian(header, static_cast<std::uint32_t>(width_));
    PutBigEndian(header + 4, static_cast<std::uint32_t>(height_));
    header[8] = 8;                                            // bits per sample
    header[9] = channels_ == 1 ? 0 : channels_ == 3 ? 2 : 6;  // grey, RGB, RGBA
    // Deflate, adaptive filtering, no interlace: zeros.
    if (!WriteAll(fd_, kSignature, sizeof kSignature)) {
        WriteFailed();
        return false;
    }
    if (!WriteChunk("IHDR", header, sizeof header)) {
        return false;
    }
    if (!metadata_.iccProfile.empty()) {
        // The profile's name, deflate as its compression method, then the zlib stream.
        static const char kName[] = "ICC Profile";
        std::vector<unsigned char> compressed;
        const std::optional<std::size_t> made =
            IgzipDeflate(metadata_.iccProfile.data(), metadata_.iccProfile.size(), nullptr, 0, 1,
                         DeflateEnd::Zlib, compressed);
        if (!made) {
            return false;
        }
        std::vector<unsigned char> chunk(kName, kName + sizeof kName);  // the name ends with its NUL
        chunk.push_back(0);
        chunk.insert(chunk.end(), compressed.begin(),
                     compressed.begin() + static_cast<std::ptrdiff_t>(*made));
        if (!WriteChunk("iCCP", chunk.data(), chunk.size())) {
            return false;
        }
    }
    if (metadata_.dotsPerInch) {
        unsigned char density[9] = {};
        const std::uint32_t perMetre = PixelsPerMetre(*metadata_.dotsPerInch);
        PutBigEndian(density, perMetre);
        PutBigEndian(density + 4, perMetre);
        density[8] = 1;  // the unit is the metre
        return WriteChunk("pHYs", density, sizeof density);
    }
    return true;
}

bool PngBandWriter::AppendIdat(const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const std::size_t taken = std::min(size, kChunkBytes - idat_.size());
        idat_.insert(idat_.end(), data, data + taken);
        data += taken;
        size -= taken;
        if (idat_.size() == kChunkBytes) {
            if (!WriteChunk("IDAT", idat_.data(), idat_.size())) {
                return false;
            }
            idat_.clear();
        }
    }
    return true;
}

void PngBandWriter::FilterPart(const cv::Mat& band, Band& into, const Part& part)
{
    for (int row = part.firstRow; row < part.firstRow + part.rows; ++row) {
        SubFilterRow(band.ptr(row), width_, channels_,
                     into.filtered.data() + static_cast<std::size_t>(row) * rowBytes_);
    }
}

void PngBandWriter::DeflatePart(const Band& band, Part& part, bool endsStream)
{
    const std::size_t start = static_cast<std::size_t>(part.firstRow) * rowBytes_;
    const std::size_t size = static_cast<std::size_t>(part.rows) * rowBytes_;
    const unsigned char* in = band.filtered.data() + start;
    part.ok = false;
    try {
        // What came before the part: the band's rows before it, then the bands before that.
        std::vector<unsigned char> dictionary;
        const std::size_t fromBand = std::min(start, kWindowBytes);
        const std::size_t fromHistory = std::min(band.history.size(), kWindowBytes - fromBand);
        dictionary.reserve(fromBand + fromHistory);
        dictionary.insert(dictionary.end(), band.history.end() - static_cast<std::ptrdiff_t>(fromHistory),
                          band.history.end());
        dictionary.insert(dictionary.end(), in - fromBand, in);
        const std::optional<std::size_t> produced =
            IgzipDeflate(in, size, dictionary.data(), dictionary.size(), level_,
                         endsStream ? DeflateEnd::Final : DeflateEnd::Sync, part.compressed);
        if (!produced) {
            return;
        }
        part.compressedBytes = *produced;
        part.adler = isal_adler32(1, in, size);
        part.ok = true;
    } catch (const std::exception&) {
        part.ok = false;  // no memory: the band fails, and with it the file
    }
}

bool PngBandWriter::WriteOldest()
{
    Band& band = bands_[oldest_];
    pool_.Wait(band.deflating);
    band.deflating.reset();
    oldest_ = (oldest_ + 1) % bands_.size();
    --inFlight_;
    for (const Part& part : band.parts) {
        if (!part.ok || !AppendIdat(part.compressed.data(), part.compressedBytes)) {
            return false;
        }
        adler_ = CombineAdler(adler_, part.adler, static_cast<std::uint64_t>(part.rows) * rowBytes_);
    }
    return true;
}

bool PngBandWriter::WriteDone(bool all)
{
    while (inFlight_ > 0 && (all || pool_.Done(bands_[oldest_].deflating))) {
        if (!WriteOldest()) {
            return false;
        }
    }
    return true;
}

bool PngBandWriter::WriteBand(const cv::Mat& band)
{
    if (failed_ || !BandFits(band, width_, height_, channels_, rowsWritten_)) {
        return Fail();
    }
    if (!started_) {
        started_ = true;
        if (!WriteHeader()) {
            return Fail();
        }
    }
    const std::size_t bandBytes = static_cast<std::size_t>(band.rows) * rowBytes_;
    const auto heldBytes = [this] {
        std::size_t held = 0;
        for (std::size_t i = 0; i < inFlight_; ++i) {
            held += bands_[(oldest_ + i) % bands_.size()].filtered.size();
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
    Band& into = bands_[(oldest_ + inFlight_) % bands_.size()];
    try {
        into.filtered.resize(bandBytes);
        into.history = tail_;
    } catch (const std::exception&) {
        return Fail();  // no memory
    }

    const std::size_t wanted =
        std::max(std::min(bandBytes / kMinPartBytes, static_cast<std::size_t>(pool_.tasks())),
                 (bandBytes + kMaxPartBytes - 1) / kMaxPartBytes);
    const int parts =
        static_cast<int>(std::clamp<std::size_t>(wanted, 1, static_cast<std::size_t>(band.rows)));
    into.parts.resize(static_cast<std::size_t>(parts));
    for (int i = 0; i < parts; ++i) {
        into.parts[static_cast<std::size_t>(i)].firstRow = band.rows * i / parts;
        into.parts[static_cast<std::size_t>(i)].rows = band.rows * (i + 1) / parts - band.rows * i / parts;
    }
    // The filtered rows are the writer's copy of the band: filtering into them on every core is
    // cheaper than a plain copy on this thread. The caller has its band back once they are done,
    // so the threads take them before any band's deflate.
    pool_.Wait(pool_.Start(
        into.parts.size(), [this, &band, &into](std::size_t i) { FilterPart(band, into, into.parts[i]); },
        WorkerPool::Priority::Urgent));

    // The next band's first part looks back into this one.
    if (bandBytes >= kWindowBytes) {
        tail_.assign(into.filtered.end() - static_cast<std::ptrdiff_t>(kWindowBytes), into.filtered.end());
    } else {
        tail_.insert(tail_.end(), into.filtered.begin(), into.filtered.end());
        if (tail_.size() > kWindowBytes) {
            tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(kWindowBytes));
        }
    }
    rowsWritten_ += band.rows;
    const bool lastBand = rowsWritten_ == height_;
    into.deflating = pool_.Start(into.parts.size(), [this, &into, lastBand](std::size_t i) {
        DeflatePart(into, into.parts[i], lastBand && i + 1 == into.parts.size());
    });
    ++inFlight_;
    return true;
}

bool PngBandWriter::Finish()
{
    if (failed_ || rowsWritten_ != height_ || !WriteDone(true)) {
        return Fail();
    }
    unsigned char trailer[4];
    PutBigEndian(trailer, adler_);
    if (!AppendIdat(trailer, sizeof trailer) ||
        (!idat_.empty() && !WriteChunk("IDAT", idat_.data(), idat_.size())) ||
        !WriteChunk("IEND", nullptr, 0)) {
        return Fail();
    }
    failed_ = true;  // a second Finish would write a second trailer
    return true;
}

}  // namespace vitralis
