#include "imagefiles/writers/png_band_writer.h"

#include <algorithm>
#include <cstring>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "imagefiles/writers/write_all.h"

namespace vitralis {

namespace {

// Rows are filtered into an input buffer of about this size, and IDAT chunks are this big.
constexpr std::size_t kInputBytes = 1 << 20;
constexpr std::size_t kChunkBytes = 1 << 20;
constexpr unsigned char kSubFilter = 1;

void PutBigEndian(unsigned char* out, std::uint32_t value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

std::size_t LevelBufferBytes(int level)
{
    switch (level) {
    case 1:
        return ISAL_DEF_LVL1_DEFAULT;
    case 2:
        return ISAL_DEF_LVL2_DEFAULT;
    case 3:
        return ISAL_DEF_LVL3_DEFAULT;
    default:
        return 0;
    }
}

// One PNG row: the filter byte, then the Sub filter of the row in PNG's channel order (RGB,
// RGBA) from OpenCV's (BGR, BGRA).
void FilterRow(const unsigned char* row, int width, int channels, unsigned char* out)
{
    *out++ = kSubFilter;
    if (channels == 1) {
        unsigned char previous = 0;
        for (int x = 0; x < width; ++x) {
            out[x] = static_cast<unsigned char>(row[x] - previous);
            previous = row[x];
        }
        return;
    }
    unsigned char r = 0, g = 0, b = 0, a = 0;
    for (int x = 0; x < width; ++x, row += channels, out += channels) {
        out[0] = static_cast<unsigned char>(row[2] - r);
        out[1] = static_cast<unsigned char>(row[1] - g);
        out[2] = static_cast<unsigned char>(row[0] - b);
        r = row[2];
        g = row[1];
        b = row[0];
        if (channels == 4) {
            out[3] = static_cast<unsigned char>(row[3] - a);
            a = row[3];
        }
    }
}

}  // namespace

PngBandWriter::PngBandWriter(int fd, int width, int height, int channels, int level)
    : fd_(fd), width_(width), height_(height), channels_(channels), stream_(std::make_unique<isal_zstream>()),
      levelBuffer_(LevelBufferBytes(level)), compressed_(kChunkBytes)
{
    isal_deflate_init(stream_.get());
    stream_->level = static_cast<std::uint32_t>(level);
    stream_->level_buf = levelBuffer_.empty() ? nullptr : levelBuffer_.data();
    stream_->level_buf_size = static_cast<std::uint32_t>(levelBuffer_.size());
    stream_->gzip_flag = IGZIP_ZLIB;
    stream_->next_out = compressed_.data();
    stream_->avail_out = static_cast<std::uint32_t>(compressed_.size());
    const std::size_t rowBytes = 1 + static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    filtered_.resize(std::max(rowBytes, kInputBytes / rowBytes * rowBytes));
}

PngBandWriter::~PngBandWriter() = default;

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
    return WriteAll(fd_, head, sizeof head) && WriteAll(fd_, data, size) && WriteAll(fd_, tail, sizeof tail);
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
    return WriteAll(fd_, kSignature, sizeof kSignature) && WriteChunk("IHDR", header, sizeof header);
}

bool PngBandWriter::Deflate(std::size_t size, bool last)
{
    stream_->next_in = filtered_.data();
    stream_->avail_in = static_cast<std::uint32_t>(size);
    stream_->end_of_stream = last ? 1 : 0;
    while (true) {
        if (stream_->avail_out == 0) {
            if (!WriteChunk("IDAT", compressed_.data(), compressed_.size())) {
                return false;
            }
            stream_->next_out = compressed_.data();
            stream_->avail_out = static_cast<std::uint32_t>(compressed_.size());
        }
        if (isal_deflate(stream_.get()) != COMP_OK) {
            return false;
        }
        // What is left in `compressed_` goes out with the next chunk or in Finish.
        if (last ? stream_->internal_state.state == ZSTATE_END : stream_->avail_in == 0) {
            return true;
        }
    }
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
    const std::size_t rowBytes = 1 + static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_);
    const int rowsPerInput = static_cast<int>(filtered_.size() / rowBytes);
    for (int first = 0; first < band.rows; first += rowsPerInput) {
        const int last = std::min(first + rowsPerInput, band.rows);
        for (int row = first; row < last; ++row) {
            FilterRow(band.ptr(row), width_, channels_, filtered_.data() + (row - first) * rowBytes);
        }
        if (!Deflate(static_cast<std::size_t>(last - first) * rowBytes, false)) {
            return Fail();
        }
    }
    rowsWritten_ += band.rows;
    return true;
}

bool PngBandWriter::Finish()
{
    if (failed_ || rowsWritten_ != height_ || !Deflate(0, true)) {
        return Fail();
    }
    const std::size_t pending = compressed_.size() - stream_->avail_out;
    if ((pending > 0 && !WriteChunk("IDAT", compressed_.data(), pending)) ||
        !WriteChunk("IEND", nullptr, 0)) {
        return Fail();
    }
    failed_ = true;  // a second Finish would write a second trailer
    return true;
}

}  // namespace vitralis
