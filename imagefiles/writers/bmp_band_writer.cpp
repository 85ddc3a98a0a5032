/*
 * Writes an uncompressed BMP band by band. Each band's rows are reversed into bottom-up order
 * through a bounded buffer and written with pwrite straight to their final offsets, so nothing is
 * held between calls. The header, with a grey palette for one channel, is written at offset 0 only
 * in Finish, once every row has arrived. After its first failure a writer refuses every call, and
 * one whose file would overflow the 32-bit size field is failed from construction.
 */
#include "imagefiles/writers/bmp_band_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imagefiles/writers/write_all.h"

namespace vitralis {

namespace {

constexpr std::uint64_t kFileHeaderBytes = 14;
constexpr std::uint64_t kInfoHeaderBytes = 40;
constexpr std::uint64_t kGreyPaletteBytes = 256 * 4;
// Rows are reordered through a buffer of about this size, whatever the band's height.
constexpr std::uint64_t kChunkBytes = 4 << 20;

std::uint64_t RowBytes(std::int64_t width, int channels)
{
    // Each row is padded up to a multiple of 4 bytes: width 5 with 3 channels gives 15 bytes,
    // which become 16.
    return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(channels) + 3) / 4 * 4;
}

std::uint64_t HeaderBytes(int channels)
{
    return kFileHeaderBytes + kInfoHeaderBytes + (channels == 1 ? kGreyPaletteBytes : 0);
}

void PutLittleEndian(std::vector<unsigned char>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

}  // namespace

std::uint64_t BmpFileSize(std::int64_t width, std::int64_t height, int channels)
{
    return HeaderBytes(channels) + RowBytes(width, channels) * static_cast<std::uint64_t>(height);
}

BmpBandWriter::BmpBandWriter(int fd, int width, int height, int channels, const EmbeddedMetadata& metadata)
    : fd_(fd), width_(width), height_(height), channels_(channels), rowBytes_(RowBytes(width, channels)),
      headerBytes_(HeaderBytes(channels)),
      pixelsPerMetre_(metadata.dotsPerInch ? PixelsPerMetre(*metadata.dotsPerInch) : 0)
{
    // The header's 32-bit size field cannot describe a larger file: refused, not corrupted.
    failed_ = BmpFileSize(width, height, channels) > kBmpMaxFileBytes;
}

bool BmpBandWriter::WriteBand(const cv::Mat& band)
{
    if (failed_ || !BandFits(band, width_, height_, channels_, rowsWritten_)) {
        failed_ = true;
        return false;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(rowBytes_);
    // A chunk always has at least one row, even when a single row is larger than the budget; with
    // 16-byte rows, chunkRows is 262144.
    const int chunkRows = static_cast<int>(std::max<std::uint64_t>(1, kChunkBytes / rowBytes_));
    const std::size_t pixelBytes = static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_);
    // The buffer is zero-filled once, and only pixelBytes of each row are copied in, so the
    // padding after every row's pixels is written as zeros.
    std::vector<unsigned char> buffer(std::min(chunkRows, band.rows) * rowBytes, 0);
    for (int first = 0; first < band.rows; first += chunkRows) {
        const int last = std::min(first + chunkRows, band.rows);  // one past
        // Bottom-up storage: the band's lowest row of the chunk comes first in the file.
        for (int row = first; row < last; ++row) {
            std::memcpy(buffer.data() + static_cast<std::size_t>(last - 1 - row) * rowBytes, band.ptr(row),
                        pixelBytes);
        }
        // This is the file row of the chunk's lowest image row. With height 100, rowsWritten_ 10,
        // first 0 and last 3, image row 12 lands at file row 87, and rows 10 to 12 fill file rows
        // 89 down to 87.
        const std::uint64_t lowestRow = static_cast<std::uint64_t>(height_ - 1 - (rowsWritten_ + last - 1));
        const std::size_t bytes = static_cast<std::size_t>(last - first) * rowBytes;
        if (!PwriteAll(fd_, buffer.data(), bytes, headerBytes_ + lowestRow * rowBytes_)) {
            WriteFailed();
            failed_ = true;
            return false;
        }
    }
    rowsWritten_ += band.rows;
    return true;
}

bool BmpBandWriter::Finish()
{
    // A header is written only for a complete image, so a file is never described with rows it
    // lacks.
    if (failed_ || rowsWritten_ != height_) {
        failed_ = true;
        return false;
    }
    std::vector<unsigned char> header{'B', 'M'};
    PutLittleEndian(header, BmpFileSize(width_, height_, channels_), 4);
    PutLittleEndian(header, 0, 4);
    PutLittleEndian(header, headerBytes_, 4);
    PutLittleEndian(header, kInfoHeaderBytes, 4);
    PutLittleEndian(header, static_cast<std::uint64_t>(width_), 4);
    PutLittleEndian(header, static_cast<std::uint64_t>(height_), 4);
    PutLittleEndian(header, 1, 2);                                          // planes
    PutLittleEndian(header, static_cast<std::uint64_t>(channels_) * 8, 2);  // bits per pixel
    // Uncompressed, no image size, the resolution if any, no colour counts.
    header.insert(header.end(), 2 * 4, 0);
    PutLittleEndian(header, pixelsPerMetre_, 4);
    PutLittleEndian(header, pixelsPerMetre_, 4);
    header.insert(header.end(), 2 * 4, 0);
    // One-channel pixels are stored as 8-bit palette indices, so each index maps to the same grey
    // level, with a zero reserved byte.
    if (channels_ == 1) {
        for (int level = 0; level < 256; ++level) {
            const auto value = static_cast<unsigned char>(level);
            header.insert(header.end(), {value, value, value, 0});
        }
    }
    if (!PwriteAll(fd_, header.data(), header.size(), 0)) {
        WriteFailed();
        failed_ = true;
        return false;
    }
    return true;
}

}  // namespace vitralis
