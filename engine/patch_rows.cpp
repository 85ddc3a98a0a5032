#include "engine/patch_rows.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace vitralis {

PatchRows::PatchRows(const cv::Mat& tile, const PatchworkGeometry& geometry)
    : tile_(tile), patchWidth_(geometry.patchWidth), channels_(tile.channels()),
      offsets_(static_cast<std::size_t>(geometry.patchCount)), raise_(offsets_.size() * kPatternBytes),
      lower_(raise_.size())
{
#if CV_SIMD
    static_assert(cv::v_uint8::nlanes + 4 <= kPatternBytes, "a step reads past its pattern");
#endif
}

void PatchRows::Open(int row, const BlockMeans& means, const cv::Scalar& globalMean)
{
    row_ = row;
    for (std::size_t j = 0; j < offsets_.size(); ++j) {
        const PatchOffset& offset = offsets_[j] = means.Offset(static_cast<int>(j), globalMean);
        // One of the two is 0 per channel, so two saturating steps give the exact clamped sum,
        // as OffsetTile draws it.
        unsigned char* raise = raise_.data() + j * kPatternBytes;
        unsigned char* lower = lower_.data() + j * kPatternBytes;
        for (int c = 0; c < channels_; ++c) {
            raise[c] = static_cast<unsigned char>(std::max(offset[static_cast<std::size_t>(c)], 0));
            lower[c] = static_cast<unsigned char>(std::max(-offset[static_cast<std::size_t>(c)], 0));
        }
        for (int k = channels_; k < kPatternBytes; ++k) {
            raise[k] = raise[k - channels_];
            lower[k] = lower[k - channels_];
        }
    }
}

void PatchRows::Fill(int y, int first, int count, unsigned char* out) const
{
    const unsigned char* const tileRow = tile_.ptr<unsigned char>(y);
    const int channels = channels_;
    int x = first;
    const int end = first + count;
    // Patch by patch, each segment starting on a pixel, so on the patterns' first channel.
    while (x < end) {
        const int j = x / patchWidth_;
        const int from = x - j * patchWidth_;
        const int to = std::min(patchWidth_, from + end - x);
        const unsigned char* const in = tileRow + from * channels;
        const unsigned char* const raise = raise_.data() + static_cast<std::size_t>(j) * kPatternBytes;
        const unsigned char* const lower = lower_.data() + static_cast<std::size_t>(j) * kPatternBytes;
        const int bytes = (to - from) * channels;
        int k = 0;
#if CV_SIMD
        constexpr int kLanes = cv::v_uint8::nlanes;
        const auto add = [&](int at, const cv::v_uint8& up, const cv::v_uint8& down) {
            cv::v_store(out + at, (cv::vx_load(in + at) + up) - down);
        };
        const auto step = [&](int at) {
            const int p = at % channels;
            add(at, cv::vx_load(raise + p), cv::vx_load(lower + p));
        };
        if (bytes >= kLanes) {
            // Three steps take the patterns from every channel on (three of them for BGR), so
            // they stay in registers.
            const cv::v_uint8 up[3] = {cv::vx_load(raise), cv::vx_load(raise + kLanes % channels),
                                       cv::vx_load(raise + 2 * kLanes % channels)};
            const cv::v_uint8 down[3] = {cv::vx_load(lower), cv::vx_load(lower + kLanes % channels),
                                         cv::vx_load(lower + 2 * kLanes % channels)};
            for (; k + 3 * kLanes <= bytes; k += 3 * kLanes) {
                add(k, up[0], down[0]);
                add(k + kLanes, up[1], down[1]);
                add(k + 2 * kLanes, up[2], down[2]);
            }
            for (; k < bytes - kLanes; k += kLanes) {
                step(k);
            }
            // Overlaps the step before, within this patch: the bytes done twice come out the same.
            step(bytes - kLanes);
            k = bytes;
        }
#endif
        for (; k < bytes; ++k) {
            const int p = k % channels;
            out[k] = cv::saturate_cast<unsigned char>(in[k] + raise[p] - lower[p]);
        }
        out += bytes;
        x += to - from;
    }
}

}  // namespace vitralis
