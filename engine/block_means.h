// Per-channel means of the source blocks of one patch row, exact and without a pass per block.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/patchwork_geometry.h"
#include "engine/patchwork_model.h"

namespace vitralis {

class BlockMeans {
public:
    BlockMeans(const cv::Mat& source, const PatchworkGeometry& geometry);

    // Fills the means of blocks (row, 0..N-1); afterwards Mean(j, c) reads them.
    void ComputeRow(int row);

    // Equal to cv::mean over block (row, j) bit for bit: the integer sum, exact in double,
    // times the reciprocal of the pixel count.
    double Mean(int j, int channel) const { return means_[static_cast<size_t>(j) * channels_ + channel]; }

    // Patch j's offset: its block's mean less the source's `globalMean`, per channel, rounded
    // to the nearest whole number (ties to even); a fourth channel's is 0.
    PatchOffset Offset(int j, const cv::Scalar& globalMean) const;

private:
    const cv::Mat& source_;
    PatchworkGeometry geometry_;
    int channels_;
    std::vector<std::uint32_t> columnSums_;  // per column and channel, over the block's rows
    std::vector<std::uint64_t> prefix_;      // running sums of columnSums_ along the row
    std::vector<double> means_;
};

}  // namespace vitralis
