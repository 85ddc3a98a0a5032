// Writes a colour-shifted copy of the resized source into one patch of the result.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vitralis {

class OffsetTile {
public:
    // `tile` is the source already resized to the patch size, 8-bit, 1 to 4 channels.
    explicit OffsetTile(const cv::Mat& tile);

    // patch = saturate(tile + offset) per channel, offsets already whole numbers in -255..255.
    // `patch` must have the tile's size and type; it may be a region of a larger image.
    void Draw(const std::array<int, 4>& offset, cv::Mat& patch);

private:
    const cv::Mat& tile_;
    std::vector<uchar> raise_;  // per byte of a row: how much to add, or 0
    std::vector<uchar> lower_;  // per byte of a row: how much to subtract, or 0
};

}  // namespace vitralis
