#include "engine/offset_tile.h"

#include <algorithm>

#include <opencv2/core/hal/intrin.hpp>

namespace vitralis {

OffsetTile::OffsetTile(const cv::Mat& tile)
    : tile_(tile), raise_(static_cast<size_t>(tile.cols) * tile.channels()), lower_(raise_.size())
{
}

void OffsetTile::Draw(const std::array<int, 4>& offset, cv::Mat& patch)
{
    const int channels = tile_.channels();
    const int rowBytes = static_cast<int>(raise_.size());
    // One of raise/lower is 0 per channel, so two saturating steps give the exact clamped sum.
    for (int c = 0; c < channels; ++c) {
        raise_[c] = static_cast<uchar>(std::max(offset[c], 0));
        lower_[c] = static_cast<uchar>(std::max(-offset[c], 0));
    }
    for (int k = channels; k < rowBytes; ++k) {
        raise_[k] = raise_[k - channels];
        lower_[k] = lower_[k - channels];
    }
    for (int y = 0; y < tile_.rows; ++y) {
        const uchar* in = tile_.ptr<uchar>(y);
        uchar* out = patch.ptr<uchar>(y);
        int k = 0;
#if CV_SIMD
        constexpr int kLanes = cv::v_uint8::nlanes;
        const auto step = [&](int at) {
            const cv::v_uint8 v = cv::vx_load(in + at) + cv::vx_load(raise_.data() + at);
            cv::v_store(out + at, v - cv::vx_load(lower_.data() + at));
        };
        if (rowBytes >= kLanes) {
            for (; k < rowBytes - kLanes; k += kLanes) {
                step(k);
            }
            // Overlaps the step before rather than leaving a scalar tail: it reads the tile,
            // not the patch, so the bytes done twice come out the same.
            step(rowBytes - kLanes);
            continue;
        }
#endif
        for (; k < rowBytes; ++k) {
            out[k] = cv::saturate_cast<uchar>(in[k] + raise_[k] - lower_[k]);
        }
    }
}

}  // namespace vitralis
