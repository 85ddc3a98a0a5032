#include "imagefiles/writers/png_band_writer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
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
constexpr unsigned char kSubFilter = 1;
// A part's rows are filtered from the band into a buffer of the thread's that stays in the
// core's caches while it is deflated: the band is read once, and no filtered copy of it goes
// through memory. Filtering from the pixel before the first one wanted writes that pixel's
// bytes just before the start for a moment: that much room comes first.
constexpr std::size_t kHeadroom = 4;

// Where the filtered rows stand: before row `row`'s filter byte (x = -1) or its pixel x.
struct RowPoint {
    int row = 0;
    int x = -1;
};

// Pixels read from a band at a time: a piece made there stays in the core's first cache while
// it is filtered.
constexpr int kPiecePixels = 4096;

// The filtered rows of `pixels` from `at` on, in whole pixels, up to `capacity` bytes and not
// past row `endRow`, into `out` (with kHeadroom bytes of room before it); `at` moves past
// them. How many bytes were made.
std::size_t FillFiltered(const BandSource& pixels, int channels, RowPoint& at, int endRow, unsigned char* out,
                         std::size_t capacity)
{
    const auto bytesOf = [channels](int pixelCount) {
        return static_cast<std::size_t>(pixelCount) * static_cast<std::size_t>(channels);
    };
    // Room for a piece and the pixel to its left, with as many channels as any image has.
    thread_local std::vector<unsigned char> scratch(static_cast<std::size_t>(kPiecePixels + 1) * 4);
    const int width = pixels.cols();
    std::size_t filled = 0;
    while (at.row < endRow) {
        if (at.x < 0) {
            if (filled == capacity) {
                break;
            }
            out[filled++] = kSubFilter;
            at.x = 0;
        }
        const int count = static_cast<int>(
            std::min({(capacity - filled) / static_cast<std::size_t>(channels),
                      static_cast<std::size_t>(width - at.x), static_cast<std::size_t>(kPiecePixels)}));
        if (count == 0 && at.x < width) {
            break;
        }
        if (at.x == 0) {
            SubFilterSamples(pixels.Pixels(at.row, 0, count, scratch.data()), count, channels, out + filled);
        } else {
            // From the pixel to the left, which the filter needs, its own output put back.
            unsigned char kept[kHeadroom];
            unsigned char* const before = out + filled - channels;
            std::memcpy(kept, before, static_cast<std::size_t>(channels));
            SubFilterSamples(pixels.Pixels(at.row, at.x - 1, count + 1, scratch.data()), count + 1, channels,
                             before);
            std::memcpy(before, kept, static_cast<std::size_t>(channels));
        }
        filled += bytesOf(count);
        at.x += count;
        if (at.x == width) {
            ++at.row;
            at.x = -1;
        }
    }
    return filled;
}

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
      pool_(threads == 0 ? WorkerPool::DefaultThreads() : threads)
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

PngBandWriter::Filtered PngBandWriter::Filter(const Band& band, int firstRow, int endRow,
                                              std::vector<unsigned char>& out) const
{
    const std::size_t start = static_cast<std::size_t>(firstRow) * rowBytes_;
    // The window from the band, from the pixel that holds its first byte.
    RowPoint from;
    if (start > kWindowBytes) {
        const std::size_t windowStart = start - kWindowBytes;
        from.row = static_cast<int>(windowStart / rowBytes_);
        const std::size_t at = windowStart % rowBytes_;
        if (at > 0) {
            from.x = static_cast<int>((at - 1) / static_cast<std::size_t>(channels_));
        }
    }
    const std::size_t fromBand =
        start - static_cast<std::size_t>(from.row) * rowBytes_ -
        (from.x < 0 ? 0 : 1 + static_cast<std::size_t>(from.x) * static_cast<std::size_t>(channels_));
    // The rest of it from the bands before, where it reaches back past the band's start.
    const std::size_t fromHistory =
        fromBand == start ? std::min(band.history.size(), kWindowBytes - start) : 0;
    const std::size_t rowsBytes = static_cast<std::size_t>(endRow - firstRow) * rowBytes_;
    out.resize(kHeadroom + fromHistory + fromBand + rowsBytes);
    std::copy(band.history.end() - static_cast<std::ptrdiff_t>(fromHistory), band.history.end(),
              out.begin() + static_cast<std::ptrdiff_t>(kHeadroom));
    FillFiltered(*band.pixels, channels_, from, endRow, out.data() + kHeadroom + fromHistory,
                 fromBand + rowsBytes);
    return {kHeadroom + fromHistory + fromBand, std::min(kWindowBytes, fromHistory + fromBand), rowsBytes};
}

void PngBandWriter::DeflatePart(const Band& band, Part& part, bool endsStream)
{
    part.ok = false;
    try {
        std::unique_ptr<std::vector<unsigned char>> buffer;
        {
            const std::lock_guard<std::mutex> lock(buffersMutex_);
            if (!idleBuffers_.empty()) {
                buffer = std::move(idleBuffers_.back());
                idleBuffers_.pop_back();
            }
        }
        if (buffer == nullptr) {
            buffer = std::make_unique<std::vector<unsigned char>>();
        }
        const Filtered filtered = Filter(band, part.firstRow, part.firstRow + part.rows, *buffer);
        const unsigned char* const in = buffer->data() + filtered.rowsAt;
        const std::optional<std::size_t> produced =
            IgzipDeflate(in, filtered.rowsBytes, in - filtered.windowBytes, filtered.windowBytes, level_,
                         endsStream ? DeflateEnd::Final : DeflateEnd::Sync, part.compressed);
        if (produced) {
            part.compressedBytes = *produced;
            part.adler = isal_adler32(1, in, filtered.rowsBytes);
            part.ok = true;
        }
        const std::lock_guard<std::mutex> lock(buffersMutex_);
        idleBuffers_.push_back(std::move(buffer));
    } catch (const std::exception&) {
        part.ok = false;  // no memory: the band fails, and with it the file
    }
}

bool PngBandWriter::WriteOldest()
{
    if (inFlight_ == 0) {
        return true;
    }
    Band& band = bands_[oldest_];
    oldest_ = (oldest_ + 1) % kBands;
    --inFlight_;
    pool_.Wait(band.deflating);
    band.deflating.reset();
    band.pixels = nullptr;
    band.held = MatBandSource();
    for (const Part& part : band.parts) {
        if (!part.ok || !AppendIdat(part.compressed.data(), part.compressedBytes)) {
            return false;
        }
        adler_ = CombineAdler(adler_, part.adler, static_cast<std::uint64_t>(part.rows) * rowBytes_);
    }
    return true;
}

bool PngBandWriter::WriteBand(const cv::Mat& band)
{
    if (failed_ || !BandFits(band, width_, height_, channels_, rowsWritten_)) {
        return Fail();
    }
    Band& into = bands_[(oldest_ + inFlight_) % kBands];
    into.held = MatBandSource(band);  // a reference to the caller's pixels, not a copy
    return Take(into.held, into);
}

bool PngBandWriter::WriteBandSource(const BandSource& band)
{
    if (failed_ || !BandFits(band, width_, height_, channels_, rowsWritten_)) {
        return Fail();
    }
    return Take(band, bands_[(oldest_ + inFlight_) % kBands]);
}

bool PngBandWriter::Take(const BandSource& band, Band& into)
{
    if (!started_) {
        started_ = true;
        if (!WriteHeader()) {
            return Fail();
        }
    }
    const int bandRows = band.rows();
    into.pixels = &band;
    try {
        into.history = tail_;
        // The next band's first part looks back into this one.
        std::vector<unsigned char> window;
        const Filtered filtered = Filter(into, bandRows, bandRows, window);
        tail_.assign(window.begin() + static_cast<std::ptrdiff_t>(filtered.rowsAt - filtered.windowBytes),
                     window.begin() + static_cast<std::ptrdiff_t>(filtered.rowsAt));
    } catch (const std::exception&) {
        return Fail();  // no memory
    }

    const std::size_t bandBytes = static_cast<std::size_t>(bandRows) * rowBytes_;
    const std::size_t wanted =
        std::max(std::min(bandBytes / kMinPartBytes, static_cast<std::size_t>(pool_.tasks())),
                 (bandBytes + kMaxPartBytes - 1) / kMaxPartBytes);
    const int parts =
        static_cast<int>(std::clamp<std::size_t>(wanted, 1, static_cast<std::size_t>(bandRows)));
    into.parts.resize(static_cast<std::size_t>(parts));
    for (int i = 0; i < parts; ++i) {
        into.parts[static_cast<std::size_t>(i)].firstRow = bandRows * i / parts;
        into.parts[static_cast<std::size_t>(i)].rows = bandRows * (i + 1) / parts - bandRows * i / parts;
    }
    rowsWritten_ += bandRows;
    const bool lastBand = rowsWritten_ == height_;
    into.deflating = pool_.Start(into.parts.size(), [this, &into, lastBand](std::size_t i) {
        DeflatePart(into, into.parts[i], lastBand && i + 1 == into.parts.size());
    });
    ++inFlight_;
    // A band in memory is left as it was only until the next call returns; one made as it is
    // read, for a few calls more, so that several bands' parts wait for the threads while the
    // caller opens the next one, or waits for a core. The last band's pixels may be made by what
    // is gone once its call has returned. The oldest band's last parts are the ones the threads
    // take first.
    const int left = lastBand ? 0 : (&band == &into.held ? 1 : kSourcesHeld);
    while (inFlight_ > left) {
        if (!WriteOldest()) {
            return Fail();
        }
    }
    return true;
}

bool PngBandWriter::Finish()
{
    if (failed_ || rowsWritten_ != height_ || inFlight_ != 0) {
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
