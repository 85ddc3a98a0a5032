/*
 * Computes per-channel means of one patch row's source blocks: ComputeRow sums each pixel column
 * over the row's block rows, turns those sums into running totals along the row, and reads each
 * block's sum as a difference of two totals. Mean and Offset read the last row computed, so
 * ComputeRow must run first.
 */
#include "engine/block_means.h"

#include <algorithm>

#include <opencv2/core.hpp>

namespace vitralis {

BlockMeans::BlockMeans(const cv::Mat& source, const PatchworkGeometry& geometry)
    : source_(source), geometry_(geometry), channels_(source.channels()),
      columnSums_(static_cast<size_t>(geometry.sourceWidth) * channels_),
      prefix_(static_cast<size_t>(geometry.sourceWidth + 1) * channels_),
      means_(static_cast<size_t>(geometry.patchCount) * channels_)
{
}

void BlockMeans::ComputeRow(int row)
{
    const int rowLength = geometry_.sourceWidth * channels_;
    // Block 0 gives the vertical span and, through `scale`, the pixel count used for every block
    // of the row.
    const cv::Rect first = SourceBlockRect(geometry_, row, 0);

    // A column sum of one block spans at most 255 * H <= 2^28 for any decodable image.
    std::fill(columnSums_.begin(), columnSums_.end(), 0u);
    for (int y = first.y; y < first.y + first.height; ++y) {
        const uchar* pixels = source_.ptr<uchar>(y);
        for (int k = 0; k < rowLength; ++k) {
            columnSums_[k] += pixels[k];
        }
    }
    // The leading zeros make prefix_[x * channels + c] the sum of the columns before x; with 3
    // channels, a block at x = 2 of width 3 sums prefix_[15 + c] - prefix_[6 + c].
    for (int c = 0; c < channels_; ++c) {
        prefix_[c] = 0;
    }
    for (int k = 0; k < rowLength; ++k) {
        prefix_[k + channels_] = prefix_[k] + columnSums_[k];
    }

    const double scale = 1.0 / (static_cast<double>(first.width) * first.height);
    for (int j = 0; j < geometry_.patchCount; ++j) {
        const cv::Rect block = SourceBlockRect(geometry_, row, j);
        const size_t begin = static_cast<size_t>(block.x) * channels_;
        const size_t end = static_cast<size_t>(block.x + block.width) * channels_;
        for (int c = 0; c < channels_; ++c) {
            const std::uint64_t sum = prefix_[end + c] - prefix_[begin + c];
            means_[static_cast<size_t>(j) * channels_ + c] = static_cast<double>(sum) * scale;
        }
    }
}

PatchOffset BlockMeans::Offset(int j, const cv::Scalar& globalMean) const
{
    PatchOffset offset = {0, 0, 0, 0};
    // Only three channels get an offset; a fourth keeps its 0.
    for (int c = 0; c < channels_ && c < 3; ++c) {
        offset[static_cast<std::size_t>(c)] = cvRound(Mean(j, c) - globalMean[c]);
    }
    return offset;
}

}  // namespace vitralis
