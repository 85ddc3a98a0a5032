/*
 * Writes binary netpbm files band by band. Each band's rows are converted as the PixelConversion
 * says, packed a few megabytes at a time, and written with pwrite at their final offset: the
 * header's size plus the rows before them times the row size. The header's length depends only on
 * the width and height, so Finish writes it last into the space left at the start. Bands must come
 * in order until every row is in; once failed_ is set, every call returns false.
 */
#include "imagefiles/writers/netpbm_band_writer.h"

#include <vector>

#include <opencv2/imgproc.hpp>

#include "imagefiles/writers/pixel_conversion.h"
#include "imagefiles/writers/write_all.h"

namespace vitralis {

namespace {

// Bands go out through a buffer of about this size, whatever their height.
constexpr std::uint64_t kChunkBytes = 4 << 20;

int StoredChannels(PixelConversion conversion, int channels)
{
    // Every conversion but None leaves one channel.
    return conversion == PixelConversion::None ? channels : 1;
}

std::string Header(PixelConversion conversion, std::int64_t width, std::int64_t height, int channels)
{
    const bool bitmap = conversion == PixelConversion::BlackAndWhite;
    const char magic = bitmap ? '4' : StoredChannels(conversion, channels) == 1 ? '5' : '6';
    return std::string("P") + magic + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
           (bitmap ? "" : "255\n");
}

std::uint64_t RowBytes(PixelConversion conversion, std::int64_t width, int channels)
{
    const auto pixels = static_cast<std::uint64_t>(width);
    // P4 packs eight pixels into each byte and pads each row to a byte, so a width of 10 takes (10
    // + 7) / 8 = 2 bytes.
    if (conversion == PixelConversion::BlackAndWhite) {
        return (pixels + 7) / 8;
    }
    return pixels * static_cast<std::uint64_t>(StoredChannels(conversion, channels));
}

// One row as the file stores it: RGB order, or a bit a pixel with black set.
void StoreRow(const unsigned char* row, int width, int storedChannels, bool bitmap, unsigned char* out)
{
    if (bitmap) {
        // Pixels are packed with the most significant bit first. A zero sample sets its bit, and
        // the unused low bits of the last byte stay clear.
        for (int x = 0; x < width; x += 8) {
            unsigned char byte = 0;
            for (int bit = 0; bit < 8 && x + bit < width; ++bit) {
                if (row[x + bit] == 0) {
                    byte |= static_cast<unsigned char>(0x80 >> bit);
                }
            }
            out[x / 8] = byte;
        }
        return;
    }
    if (storedChannels == 1) {
        std::copy(row, row + width, out);
        return;
    }
    // OpenCV's BGR is reversed into the RGB order that P6 stores.
    for (int x = 0; x < width; ++x, row += 3, out += 3) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
    }
}

}  // namespace

bool NetpbmBandWriter::Holds(PixelConversion conversion, int channels)
{
    // UnitFloats is never held. None is held only with 1 or 3 channels; the other conversions
    // reduce any channel count to one.
    return conversion != PixelConversion::UnitFloats &&
           (conversion != PixelConversion::None || channels == 1 || channels == 3);
}

std::uint64_t NetpbmBandWriter::FileSize(PixelConversion conversion, std::int64_t width, std::int64_t height,
                                         int channels)
{
    return Header(conversion, width, height, channels).size() +
           RowBytes(conversion, width, channels) * static_cast<std::uint64_t>(height);
}

NetpbmBandWriter::NetpbmBandWriter(int fd, int width, int height, int channels, PixelConversion conversion)
    : fd_(fd), width_(width), height_(height), channels_(channels), conversion_(conversion),
      header_(Header(conversion, width, height, channels)), rowBytes_(RowBytes(conversion, width, channels))
{
    // A writer built for something Holds refuses fails at its first call, not at construction.
    failed_ = !Holds(conversion, channels);
}

bool NetpbmBandWriter::WriteBand(const cv::Mat& band)
{
    if (failed_ || !BandFits(band, width_, height_, channels_, rowsWritten_)) {
        failed_ = true;
        return false;
    }
    const cv::Mat stored = ConvertPixels(conversion_, band);
    const bool bitmap = conversion_ == PixelConversion::BlackAndWhite;
    // Each chunk holds at least one row. For a 1000-pixel BGR row of 3000 bytes, 4 MiB / 3000
    // gives 1398 rows.
    const int chunkRows = static_cast<int>(std::max<std::uint64_t>(1, kChunkBytes / rowBytes_));
    const auto rowBytes = static_cast<std::size_t>(rowBytes_);
    // The buffer is sized for the first chunk, never more than the band, and later chunks reuse
    // it.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(chunkRows, band.rows)) * rowBytes);
    for (int first = 0; first < band.rows; first += chunkRows) {
        const int last = std::min(first + chunkRows, band.rows);
        for (int row = first; row < last; ++row) {
            StoreRow(stored.ptr(row), width_, stored.channels(), bitmap,
                     buffer.data() + static_cast<std::size_t>(row - first) * rowBytes);
        }
        // rowsWritten_ counts the rows of earlier bands, so this is the offset of the chunk's
        // first row in the whole image.
        const std::uint64_t offset =
            header_.size() + static_cast<std::uint64_t>(rowsWritten_ + first) * rowBytes_;
        if (!PwriteAll(fd_, buffer.data(), static_cast<std::size_t>(last - first) * rowBytes, offset)) {
            WriteFailed();
            failed_ = true;
            return false;
        }
    }
    rowsWritten_ += band.rows;
    return true;
}

bool NetpbmBandWriter::Finish()
{
    if (failed_ || rowsWritten_ != height_) {
        failed_ = true;
        return false;
    }
    // Only now is the header written, into the bytes at the start that every band's offsets left
    // free.
    if (!PwriteAll(fd_, header_.data(), header_.size(), 0)) {
        WriteFailed();
        failed_ = true;
        return false;
    }
    return true;
}

}  // namespace vitralis
