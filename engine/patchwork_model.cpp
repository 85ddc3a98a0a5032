#include "engine/patchwork_model.h"

namespace vitralis {

namespace {

// Unique over every model, so that a new model in an old one's place is not taken for it.
std::uint64_t NextRun()
{
    static std::atomic<std::uint64_t> runs{0};
    return ++runs;
}

}  // namespace

void PatchworkModel::Begin(const PatchworkGeometry& geometry, const cv::Mat& tile)
{
    drawn_.store(0, std::memory_order_release);
    run_ = NextRun();
    geometry_ = geometry;
    tile.copyTo(tile_);
    const auto patches = static_cast<std::size_t>(geometry.patchCount) * geometry.patchCount;
    offsets_.assign(patches * 3, 0);
}

void PatchworkModel::PatchDone(int row, int column, const PatchOffset& offset)
{
    std::int16_t* out = offsets_.data() + (static_cast<std::size_t>(row) * geometry_.patchCount + column) * 3;
    for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<std::int16_t>(offset[c]);
    }
    // Patches come in order, so the count says which are done.
    drawn_.store(static_cast<long long>(row) * geometry_.patchCount + column + 1, std::memory_order_release);
}

void PatchworkModel::Clear()
{
    drawn_.store(0, std::memory_order_release);
    run_ = NextRun();
    geometry_ = PatchworkGeometry{};
    tile_.release();
    offsets_.clear();
}

cv::Size PatchworkModel::resultSize() const
{
    return {static_cast<int>(geometry_.resultWidth), static_cast<int>(geometry_.resultHeight)};
}

}  // namespace vitralis
