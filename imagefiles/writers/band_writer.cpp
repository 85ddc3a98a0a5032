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

bool BandFits(const cv::Mat& band, int width, int height, int channels, int rowsWritten)
{
    return band.cols == width && band.channels() == channels && band.depth() == CV_8U && band.rows > 0 &&
           band.rows <= height - rowsWritten;
}

}  // namespace vitralis
