// Any view of a patchwork, rendered from its model alone: never more memory than the view and
// a cache of the tile's integral images, whatever the result's size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/patchwork_model.h"

namespace vitralis {

// Where a view looks: the result point at the view's top-left corner, in result pixels, and
// how many view pixels one result pixel takes.
struct ViewPlacement {
    double left = 0.0;
    double top = 0.0;
    double scale = 1.0;
};

class PatchworkViewRenderer {
public:
    // What a view shows where there is no result; patches not drawn yet are black.
    static constexpr int kBackground = 48;

    PatchworkViewRenderer();
    ~PatchworkViewRenderer();

    // Makes `view` `size` pixels, 8-bit with the model's channels, and fills it with what the
    // placement shows. At a scale of 1 and more each view pixel is the result pixel under its
    // centre, exactly as the result holds it; below 1 it is the mean of the part of the result
    // it covers, each result pixel weighed by the share of it inside, saturation included (as
    // cv::resize with INTER_AREA makes it). Parts outside the result count as the background.
    void Render(const PatchworkModel& model, const ViewPlacement& placement, cv::Size size, cv::Mat& view);

private:
    struct Piece {  // the part of one view pixel's span that falls in one patch
        int patch;
        // Its ends in the patch, as whole pixel and fraction: from + fromShare..to + toShare,
        // with each whole part below the patch's size so that the next pixel exists.
        int from;
        int to;
        double fromShare;
        double toShare;
        double length;
    };
    struct Axis {
        std::vector<int> first;  // per view pixel: its pieces start here; one more at the end
        std::vector<Piece> pieces;
    };
    static void SpanAxis(double origin, double scale, int viewSize, int patchSize, int patches, Axis& axis);
    void RenderNearest(const PatchworkModel& model, const ViewPlacement& placement, cv::Mat& view);
    void RenderArea(const PatchworkModel& model, const ViewPlacement& placement, cv::Mat& view);
    // The integral image of saturate(tile + offset) for one channel, (PH + 1) x (PW + 1), or
    // null where that is the plain tile's plus offset times area (no pixel saturates).
    const std::uint32_t* Integral(int channel, int offset);
    void Prepare(const PatchworkModel& model);

    const PatchworkModel* preparedFor_ = nullptr;
    std::uint64_t preparedRun_ = 0;
    const cv::Mat* tile_ = nullptr;
    int tileMin_[4] = {};
    int tileMax_[4] = {};
    std::vector<std::uint32_t> plain_;                                // per channel: the tile's own integral
    std::vector<std::unique_ptr<std::vector<std::uint32_t>>> cache_;  // [channel][offset + 255]
    std::size_t cachedBytes_ = 0;
    Axis columns_;
    Axis rows_;
};

}  // namespace vitralis
