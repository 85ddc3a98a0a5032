/*
 * Writes a PFM file whose rows arrive as top-down bands. Each band is converted to floats from 0
 * to 1 and, with three channels, swapped to RGB. Its rows are then reversed in chunks of about 4
 * MiB, and each chunk is written with a positional write at the offset its rows take in the
 * bottom-up file. The header is written last, at offset 0, so WriteBand must be called until every
 * row has come, and Finish only after that.
 */
#include "imagefiles/writers/pfm_band_writer.h"

#include <vector>

#include <opencv2/imgproc.hpp>

#include "imagefiles/writers/pixel_conversion.h"
#include "imagefiles/writers/write_all.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the header's scale of -1 declares the floats little-endian, as they are stored here"
#endif

namespace vitralis {

namespace {

// Rows are reordered through a buffer of about this size, whatever the band's height.
constexpr std::uint64_t kChunkBytes = 4 << 20;

std::string Header(std::int64_t width, std::int64_t height, int channels)
{
    return std::string(channels == 1 ? "Pf" : "PF") + "\n" + std::to_string(width) + " " +
           std::to_string(height) + "\n-1\n";
}

std::uint64_t RowBytes(std::int64_t width, int channels)
{
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(channels) * sizeof(float);
}

}  // namespace

std::uint64_t PfmBandWriter::FileSize(std::int64_t width, std::int64_t height, int channels)
{
    return Header(width, height, channels).size() +
           RowBytes(width, channels) * static_cast<std::uint64_t>(height);
}

PfmBandWriter::PfmBandWriter(int fd, int width, int height, int channels)
    : fd_(fd), width_(width), height_(height), channels_(channels), header_(Header(width, height, channels)),
      rowBytes_(RowBytes(width, channels))
{
    failed_ = !Holds(channels);
}

bool PfmBandWriter::WriteBand(const cv::Mat& band)
{
    if (failed_ || !BandFits(band, width_, height_, channels_, rowsWritten_)) {
        failed_ = true;
        return false;
    }
    const auto rowBytes = static_cast<std::size_t>(rowBytes_);
    // Rows per chunk are 4 MiB divided by the row's bytes, and at least 1: a row 1000 pixels wide
    // with 3 channels takes 12000 bytes, giving 349 rows.
    const int chunkRows = static_cast<int>(std::max<std::uint64_t>(1, kChunkBytes / rowBytes_));
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(chunkRows, band.rows)) * rowBytes);
    for (int first = 0; first < band.rows; first += chunkRows) {
        const int last = std::min(first + chunkRows, band.rows);  // one past
        cv::Mat floats = ConvertPixels(PixelConversion::UnitFloats, band.rowRange(first, last));
        if (channels_ == 3) {
            cv::cvtColor(floats, floats, cv::COLOR_BGR2RGB);
        }
        // Bottom-up storage: the chunk's lowest row comes first in the file.
        for (int row = first; row < last; ++row) {
            const auto* source = floats.ptr<unsigned char>(row - first);
            std::copy(source, source + rowBytes,
                      buffer.data() + static_cast<std::size_t>(last - 1 - row) * rowBytes);
        }
        // The chunk's last picture row lies lowest in the file, so it comes first. With a height
        // of 10, no rows written yet and a 4-row chunk, picture row 3 goes to file row 6, and file
        // rows 6 to 9 hold picture rows 3 down to 0.
        const auto lowestRow = static_cast<std::uint64_t>(height_ - 1 - (rowsWritten_ + last - 1));
        if (!PwriteAll(fd_, buffer.data(), static_cast<std::size_t>(last - first) * rowBytes,
                       header_.size() + lowestRow * rowBytes_)) {
            WriteFailed();
            failed_ = true;
            return false;
        }
    }
    rowsWritten_ += band.rows;
    return true;
}

bool PfmBandWriter::Finish()
{
    // The header is written only once every row is in place; a short count fails instead.
    if (failed_ || rowsWritten_ != height_) {
        failed_ = true;
        return false;
    }
    if (!PwriteAll(fd_, header_.data(), header_.size(), 0)) {
        WriteFailed();
        failed_ = true;
        return false;
    }
    return true;
}

}  // namespace vitralis
