#include "imagefiles/writers/band_writer.h"

namespace vitralis {

bool BandFits(const cv::Mat& band, int width, int height, int channels, int rowsWritten)
{
    return band.cols == width && band.channels() == channels && band.depth() == CV_8U && band.rows > 0 &&
           band.rows <= height - rowsWritten;
}

}  // namespace vitralis
