// One patch row given as what it is made of, the tile and each patch's offset, whose pixels are
// made only where and when they are read: a writer that compresses the row's pixels as it
// makes them never has them go through memory.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/block_means.h"
#include "engine/patchwork_geometry.h"
#include "engine/patchwork_model.h"

namespace vitralis {

class PatchRows {
public:
    // `tile` is the source resized to one patch; it must outlive this.
    PatchRows(const cv::Mat& tile, const PatchworkGeometry& geometry);

    // Takes patch row `row`'s offsets from `means`, which has computed that row.
    void Open(int row, const BlockMeans& means, const cv::Scalar& globalMean);

    int row() const { return row_; }
    const PatchOffset& Offset(int column) const { return offsets_[static_cast<std::size_t>(column)]; }

    // Pixels [first, first + count) of the row's pixel row y (0 to the patch height less one)
    // into `out`, bit for bit what drawing the patches gives there: saturate(tile + offset).
    // Any number of threads may call it at once.
    void Fill(int y, int first, int count, unsigned char* out) const;

private:
    // Per patch, what is added and what is taken away, repeated channel after channel for
    // as many bytes as a vector step reads from any channel on.
    static constexpr int kPatternBytes = 80;

    const cv::Mat& tile_;
    int patchWidth_;
    int channels_;
    int row_ = -1;
    std::vector<PatchOffset> offsets_;
    std::vector<unsigned char> raise_;
    std::vector<unsigned char> lower_;
};

}  // namespace vitralis
