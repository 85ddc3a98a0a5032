// Any view of a patchwork, rendered from its model alone: never more memory than the view and
// a cache of the tile's integral images, whatever the result's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

    bool operator==(const ViewPlacement& other) const
    {
        return left == other.left && top == other.top && scale == other.scale;
    }
};

// How a view's pixels are laid out: as the model's, one to four channels, or as a screen takes
// them, four bytes a pixel (blue, green, red, 255) whatever the model's channels; a grey model
// is shown grey and a fourth channel is left out.
enum class ViewPixels { kModel, kScreen };

// Per view edge, the weights of the two pixels it falls between.
struct EdgePair;

class PatchworkViewRenderer {
public:
    // What a view shows where there is no result; patches not drawn yet are black.
    static constexpr int kBackground = 48;
    // Enough for every offset of every channel of a tile of up to about 200 x 100 pixels.
    static constexpr std::size_t kCacheBytes = std::size_t{64} << 20;

    // Integral images of the tile are kept up to `cacheBytes`, then dropped and made again.
    // With `wide`, three channels are worked out at once where the machine has AVX2.
    explicit PatchworkViewRenderer(std::size_t cacheBytes = kCacheBytes, bool wide = true);
    // Views are made in this layout from now on.
    void SetPixels(ViewPixels pixels) { pixels_ = pixels; }
    ~PatchworkViewRenderer();

    // Makes `view` `size` pixels, 8-bit in the layout set, and fills it with what the
    // placement shows. At a scale of 1 and more each view pixel is the result pixel under its
    // centre, exactly as the result holds it; below 1 it is the mean of the part of the result
    // it covers, each result pixel weighed by the share of it inside, saturation included (as
    // cv::resize with INTER_AREA makes it), rounded to the nearest; far out, where it is worked
    // out in single precision, to within a fifth of a grey level before the rounding. Parts
    // outside the result count as the background.
    void Render(const PatchworkModel& model, const ViewPlacement& placement, cv::Size size, cv::Mat& view);
    // The same for rows [rows.start, rows.end) of a view already made for this placement.
    void RenderRows(const PatchworkModel& model, const ViewPlacement& placement, cv::Range rows,
                    cv::Mat& view);

    // Makes `view`, which shows `from`, show `placement` instead: at the same scale and moved by
    // whole pixels, what stays in view is moved and only what comes into view is rendered;
    // otherwise the whole view is rendered again.
    void Pan(const PatchworkModel& model, const ViewPlacement& from, const ViewPlacement& placement,
             cv::Mat& view);

private:
    // One channel's integral image of saturate(tile + offset), (PH + 1) x (PW + 1), with its
    // last row and last column kept apart so that patch edges read small tables. Where no
    // pixel saturates it is the plain tile's, and `linear` (the offset) times the area is added.
    struct Integral {
        const std::uint32_t* table;  // then the last row, then the last column
        double linear;
        double total;        // the whole patch
        float linearSingle;  // the same two in single precision, for views far out
        float totalSingle;
    };
    // Along one axis: the view's pixel edges, clamped to the result, and where each falls.
    struct Edges {
        std::vector<double> at;      // in result pixels
        std::vector<int> patch;      // the patch it is in; the patch count at the result's far end
        std::vector<int> whole;      // inside that patch: the whole pixel
        std::vector<double> share;   // and the share past it
        std::vector<double> inside;  // whole + share
        int firstPatch = 0;
        int lastPatch = 0;           // may be the patch count
        std::vector<int> firstEdge;  // per patch from firstPatch to lastPatch, and one more: its first edge
    };
    static void PlaceEdges(double origin, double scale, int viewSize, int patchSize, int patches,
                           Edges& edges);
    void RenderNearest(const PatchworkModel& model, const ViewPlacement& placement, cv::Mat& view);
    void RenderArea(const PatchworkModel& model, const ViewPlacement& placement, cv::Mat& view);
    template <int C>
    void RenderAreaOf(const PatchworkModel& model, const ViewPlacement& placement, cv::Mat& view);
    // What a pass over a patch row needs: the row, and the line of edges in it.
    struct RowPass {
        double* above = nullptr;
        const std::int16_t* offsets = nullptr;
        int drawn = 0;  // patches of the row drawn
        // The line of edges, if the pass makes one: where it falls in the row's patches.
        double* line = nullptr;
        int y = 0;
        double share = 0.0;
        double depth = 0.0;
        // Where in each table: a row's entries, the last row, and the line's row and column.
        std::size_t stride = 0;
        std::size_t lastRowAt = 0;
        std::size_t rowAt = 0;
        std::size_t columnAt = 0;
    };
    template <int C, bool Line, bool Whole> void PassOverRow(const PatchworkGeometry& g, const RowPass& pass);
    // The same for three channels in four lanes, the last one zero (patchwork_view_wide.cpp).
    static bool MachineHasWide();
    template <bool Line, bool Whole> void PassOverRowWide(const PatchworkGeometry& g, const RowPass& pass);
    // A view row's pixels from the lines of edges above and below it, in four lanes; with
    // `screen`, four bytes a pixel.
    static void EmitWide(const double* upper, const double* lower, const double* at, int count, double all,
                         double outside, double toMean, bool screen, unsigned char* out);
    // Far out, where single precision holds what a pixel covers, three channels in eight lanes
    // (patchwork_view_far.cpp).
    static bool FarOut(const PatchworkGeometry& g, double scale);
    void RenderFar(const PatchworkModel& model, const ViewPlacement& placement, cv::Mat& view);
    struct FarPass;
    template <int Lines, bool Whole> void PassFar(const PatchworkGeometry& g, const FarPass& pass);
    template <int C> void LookUp(const std::int16_t* offsets, bool isDrawn, const Integral** it);
    void Prepare(const PatchworkModel& model);
    // `patch`: the offsets of the patch looked up, whose tables for the channels before this one
    // are kept if room has to be made.
    const Integral& IntegralOf(int channel, int offset, const std::int16_t* patch);

    static constexpr int kOffsetCount = 511;

    bool wide_;
    ViewPixels pixels_ = ViewPixels::kModel;
    const PatchworkModel* preparedFor_ = nullptr;
    std::uint64_t preparedRun_ = 0;
    const cv::Mat* tile_ = nullptr;
    int tileMin_[4] = {};
    int tileMax_[4] = {};
    std::vector<std::uint32_t> plain_;  // per channel: the tile's own integral, then its edges
    std::vector<std::uint32_t> zero_;   // a patch not drawn yet
    struct Free {
        void operator()(std::uint32_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint32_t[], Free> arena_;  // the tables made, one after the other
    std::size_t arenaEntries_ = 0;
    std::size_t arenaLimit_ = 0;  // what the budget allows of it for this tile
    std::size_t arenaUsed_ = 0;
    std::size_t tableEntries_ = 0;  // per table in the arena
    std::vector<bool> cached_;      // [channel][offset + 255]: its table is in the arena
    std::vector<Integral> known_;   // the same, once looked up; no table where not
    Integral none_{};               // a patch not drawn yet
    std::size_t cacheBudget_;
    Edges columns_;
    Edges rows_;
    std::vector<double> above_;  // per edge and channel
    std::vector<double> lines_;  // the last line of edges and the next
    std::vector<double> means_;
    cv::Mat modelRow_;  // a view row in the model's channels, before it goes on screen
    std::vector<double> widths_;
    std::vector<EdgePair> columnPairs_;
    std::vector<double> alongWide_;  // per column edge, its pair's weights twice
    std::vector<float> alongFar_;    // the same in single precision
    std::vector<float> insideFar_;   // per column edge: where it falls in its patch
    std::vector<float> widthFar_;    // per view column: how much of the result it covers
    std::vector<float> below_;       // per view pixel, four lanes: its part below the last line
    std::vector<float> sumsFar_;     // the same: the sums of the view rows being made
};

// The integrals of one patch's channels, each kept until the patch is done; here, since both
// passes look up every patch.
template <int C>
inline void PatchworkViewRenderer::LookUp(const std::int16_t* offsets, bool isDrawn, const Integral** it)
{
    for (int c = 0; c < C; ++c) {
        if (!isDrawn) {
            it[c] = &none_;
            continue;
        }
        const int d = c < 3 ? offsets[c] : 0;
        const Integral* known = &known_[static_cast<std::size_t>(c) * kOffsetCount + d + 255];
        it[c] = known->table != nullptr ? known : &IntegralOf(c, d, offsets);
    }
}

}  // namespace vitralis
