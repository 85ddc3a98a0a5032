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
    // The same for rows [rows.start, rows.end) of a view already made for this placement.
    void RenderRows(const PatchworkModel& model, const ViewPlacement& placement, cv::Range rows,
                    cv::Mat& view);

private:
    // A point between pixels along one axis of a patch: whole pixel and the share past it, the
    // whole part below the patch's size so that the next pixel exists.
    struct Bound {
        int whole;
        double share;
    };
    // Along one axis: for every patch the view shows, the view pixels it falls in and where
    // their edges cut the patch.
    struct Axis {
        int firstPatch = 0;
        std::vector<int> start;       // per patch from firstPatch: its pieces start here; one more
        std::vector<int> view;        // per piece: the view pixel
        std::vector<double> length;   // per piece: how much of the patch it covers
        std::vector<Bound> bounds;    // per piece its far edge; per patch one more, the near edge
        std::vector<double> covered;  // per view pixel: how much of the result it covers
        int patches() const { return static_cast<int>(start.size()) - 1; }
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
