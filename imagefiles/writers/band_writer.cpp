/*
 * Keeps the first failure cause a writer reports, refuses band sources by default, and checks
 * whether a band fits the image being written, whether it is held as a cv::Mat or read through a
 * BandSource.
 */
#include "imagefiles/writers/band_writer.h"

#include <cerrno>

namespace vitralis {

void BandWriter::WriteFailed()
{
    if (cause_.empty()) {
        cause_.error = errno;
    }
}

void BandWriter::LibraryFailed(const std::string& message)
{
    if (cause_.library.empty()) {
        cause_.library = message;
    }
}

bool BandWriter::WriteBandSource(const BandSource&)
{
    return false;
}

namespace {

bool Fits(int rows, int cols, int type, int width, int height, int channels, int rowsWritten)
{
    // Example: with height 100 and 90 rows written, bands of 1 to 10 rows pass, while an 11-row
    // band or an empty one is refused.
    return cols == width && CV_MAT_CN(type) == channels && CV_MAT_DEPTH(type) == CV_8U && rows > 0 &&
           rows <= height - rowsWritten;
}

}  // namespace

bool BandFits(const cv::Mat& band, int width, int height, int channels, int rowsWritten)
{
    return Fits(band.rows, band.cols, band.type(), width, height, channels, rowsWritten);
}

bool BandFits(const BandSource& band, int width, int height, int channels, int rowsWritten)
{
    return Fits(band.rows(), band.cols(), band.type(), width, height, channels, rowsWritten);
}

}  // namespace vitralis
