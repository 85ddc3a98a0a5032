#include "engine/offset_tile.h"

#include <algorithm>

#include <opencv2/core/hal/intrin.hpp>

namespace vitralis {

OffsetTile::OffsetTile(const cv::Mat& tile)
    : tile_(tile),
      raise_(static_cast<size_t>(tile.cols) * tile.channels()),
      lower_(raise_.size())
{
}

void OffsetTile::Draw(const std::array<int, 4>& offset, cv::Mat& patch)
{
    const int channels = tile_.channels();
    const int rowBytes = static_cast<int>(raise_.size());
    // One of raise/lower is 0 per channel, so two saturating steps give the exact clamped sum.
    for (int k = 0; k < rowBytes; ++k) {
        const int d = offset[k % channels];
        raise_[k] = static_cast<uchar>(std::max(d, 0));
        lower_[k] = static_cast<uchar>(std::max(-d, 0));
    }
    for (int y = 0; y < tile_.rows; ++y) {
        const uchar* in = tile_.ptr<uchar>(y);
        uchar* out = patch.ptr<uchar>(y);
        int k = 0;
#if CV_SIMD
        constexpr int kLanes = cv::v_uint8::nlanes;
        for (; k + kLanes <= rowBytes; k += kLanes) {
            const cv::v_uint8 v = cv::vx_load(in + k) + cv::vx_load(raise_.data() + k);
            cv::v_store(out + k, v - cv::vx_load(lower_.data() + k));
        }
#endif
        for (; k < rowBytes; ++k) {
            out[k] = cv::saturate_cast<uchar>(in[k] + raise_[k] - lower_[k]);
        }
    }
}

}  // namespace vitralis
