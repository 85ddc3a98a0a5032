// A patchwork as a view needs it: the resized picture and one offset per block, never the
// result's pixels. Any view of any size is rendered from these on demand.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/patchwork_geometry.h"

namespace vitralis {

// A patch's shift per channel, whole numbers in -255..255; the 4th channel's is always 0.
using PatchOffset = std::array<int, 4>;

class PatchworkModel {
public:
    // Starts a run: `tile` is the source resized to one patch (copied), no patch drawn yet.
    void Begin(const PatchworkGeometry& geometry, const cv::Mat& tile);
    // Patches are drawn in row-major order; this one is the next.
    void PatchDone(int row, int column, const PatchOffset& offset);
    // Forgets the run: nothing to show.
    void Clear();

    bool empty() const { return tile_.empty(); }
    const PatchworkGeometry& geometry() const { return geometry_; }
    const cv::Mat& tile() const { return tile_; }
    int channels() const { return tile_.channels(); }
    cv::Size resultSize() const;
    // Changes with every Begin and Clear, and differs between models, so that what was worked
    // out from a tile is redone.
    std::uint64_t run() const { return run_; }
    // How many patches are drawn, row-major from the top left. Read once per view, it may be
    // read on another thread than the one that draws.
    long long drawn() const { return drawn_.load(std::memory_order_acquire); }
    // The offsets of patch (row, column), one per channel up to 3.
    const std::int16_t* Offset(int row, int column) const
    {
        return offsets_.data() + (static_cast<std::size_t>(row) * geometry_.patchCount + column) * 3;
    }

private:
    PatchworkGeometry geometry_;
    cv::Mat tile_;
    std::vector<std::int16_t> offsets_;
    std::atomic<long long> drawn_{0};
    std::uint64_t run_ = 0;
};

}  // namespace vitralis
