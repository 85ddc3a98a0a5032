// The patchwork renderer: N x N colour-matched copies of the whole source.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>

#include <opencv2/core/mat.hpp>

#include "engine/patch_rows.h"
#include "engine/patchwork_geometry.h"
#include "engine/patchwork_model.h"

namespace vitralis {

// Follows the result as it grows, patch by patch. It is never handed the result's pixels:
// every patch is the tile plus the patch's offset, so a preview keeps those and renders any
// view from them (see PatchworkModel). A null sink runs without any preview.
class PreviewSink {
public:
    virtual ~PreviewSink() = default;
    // Called once before the first patch: `tile` is the source resized to one patch
    // (geometry.patchWidth x geometry.patchHeight, the source's type), valid only during the
    // call.
    virtual void Begin(const PatchworkGeometry& geometry, const cv::Mat& tile) = 0;
    // Called after every patch, row by row and left to right: patch (row, column) is drawn,
    // saturate(tile + offset) per channel.
    virtual void PatchDone(int row, int column, const PatchOffset& offset) = 0;
    // Called once when the last patch is drawn.
    virtual void Finish() = 0;
};

// Takes the finished bands of a run, top to bottom: band `row` is patch row `row`, the full
// result width and one patch high. Drawn on one thread, a band is handed over after the row's
// last patch has been previewed and before the next row's first progress report; drawn by
// workers, it is handed over as soon as it is drawn, on a thread of the run's own, whatever
// the hooks are doing, and every call has returned when the run does. Its pixels stay as they
// are until the next band's call returns: a sink may go on reading them meanwhile. A sink that
// holds the band's cv::Mat keeps its pixels alive past the run too. What a sink throws ends
// the run and is thrown to its caller.
class BandSink {
public:
    virtual ~BandSink() = default;
    virtual void BandDone(const cv::Mat& band, int row) = 0;
};

// Takes a run's patch rows as what they are made of, top to bottom, when and where a BandSink
// would take their bands (with workers, on a thread of the run's own as soon as the row's
// offsets are known); each stays as it is until the call for the row kRowsHeld below it
// returns, and the last one only until its own call returns, since the run's tile goes with
// the run. What a sink throws ends the run and is thrown to its caller.
class PatchRowsSink {
public:
    // Enough for a writer to keep the threads busy with the rows before while it takes one.
    static constexpr int kRowsHeld = 4;

    virtual ~PatchRowsSink() = default;
    virtual void RowsDone(const PatchRows& rows) = 0;
};

struct ComposeHooks {
    // Both run once per patch, in this order, before the patch is handed to the preview
    // (workers may have drawn it already: nothing tells).
    std::function<void(int position)> progress;  // ((i * N + j) * 100) / (N * N)
    std::function<void()> dispatchEvents;
    PreviewSink* preview = nullptr;
    // Threads that draw the patches, a few rows ahead of the hooks: 0 every core, 1 the
    // calling thread alone, each patch after its progress and dispatch. Only the time changes.
    int threads = 0;
};

// How many bands DrawPatchworkBands holds at once when drawing with `threads`.
int BandsInFlight(int threads);

// Why a run was refused before any patch was drawn.
class PatchworkError : public std::runtime_error {
public:
    enum class Kind {
        InvalidSource,    // empty, not 8-bit, or not 1 to 4 channels
        InvalidCount,     // N outside 1..kMaxPatchCountForEngine
        ZeroPatchHeight,  // source more than 100 times wider than tall
        ResultTooLarge,   // the result cannot be addressed or allocated
    };
    PatchworkError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The largest N a run takes: its progress, (i * N + j) * 100, is formed in 32-bit integers.
constexpr int kMaxPatchCountForEngine = 4634;

// A run checked against its source, made only by ValidatePatchwork: its geometry, and what it
// needs of memory. Every product a run forms (N * N, (i * N + j) * 100, the result's sides and
// bytes) is known to fit.
class PatchworkPlan {
public:
    const PatchworkGeometry& geometry() const { return geometry_; }
    int sourceType() const { return sourceType_; }
    int resultWidth() const { return static_cast<int>(geometry_.resultWidth); }
    int resultHeight() const { return static_cast<int>(geometry_.resultHeight); }
    // The whole result, or one patch row of it.
    std::uint64_t ResultBytes() const;
    std::uint64_t BandBytes() const;

private:
    friend PatchworkPlan ValidatePatchwork(const cv::Mat& source, int patchCount);
    PatchworkPlan(const PatchworkGeometry& geometry, int sourceType)
        : geometry_(geometry), sourceType_(sourceType)
    {
    }

    PatchworkGeometry geometry_;
    int sourceType_;
};

// The checks a run makes before it allocates. Throws PatchworkError: InvalidSource for an
// empty source or one that is not 8-bit with 1 to 4 channels, InvalidCount for N outside
// 1..kMaxPatchCountForEngine, ZeroPatchHeight, and ResultTooLarge for a result whose height
// does not fit in an int. Whether the machine has the memory is the caller's to decide.
PatchworkPlan ValidatePatchwork(const cv::Mat& source, int patchCount);

// Builds the N x N patchwork of an 8-bit source with 1 to 4 channels (3, BGR, in practice).
//
// Patch (i, j) is the whole source resized bicubically to PW x PH, plus the offset
// D = mean(block (i, j)) - mean(source) per channel (the 4th channel's offset is 0), where
// each component is rounded to the nearest integer (ties to even) and every sum saturates
// to 0..255. The output is bit-identical to resizing into each patch and adding the offset
// with cv::add, but the resize is done once per run and block means come from exact
// integer column sums, so a run costs about one pass over the result.
//
// The result is W = N * 100 by N * PH with the source's type. `plan` must be the source's own
// (InvalidSource otherwise); a result that cannot be allocated throws ResultTooLarge before
// the first patch. `source` is never modified.
cv::Mat ComposePatchwork(const cv::Mat& source, const PatchworkPlan& plan, const ComposeHooks& hooks = {});

// The same run, pixel for pixel and hook for hook, handed to `bands` one patch row at a
// time instead of kept: it needs memory for BandsInFlight bands, not for the result.
void DrawPatchworkBands(const cv::Mat& source, const PatchworkPlan& plan, const ComposeHooks& hooks,
                        BandSink& bands);

// The same run, hook for hook, handed to `rows` as each row's tile and offsets, which make its
// pixels wherever they are read: nothing is drawn here, and no band is held. `hooks.threads`
// 1 hands the rows between the rows' hooks, on the calling thread; more, from one thread
// beside the hooks.
void HandPatchworkRows(const cv::Mat& source, const PatchworkPlan& plan, const ComposeHooks& hooks,
                       PatchRowsSink& rows);

// Both, planned here: for callers that have not planned the run beforehand.
cv::Mat ComposePatchwork(const cv::Mat& source, int patchCount, const ComposeHooks& hooks = {});
void DrawPatchworkBands(const cv::Mat& source, int patchCount, const ComposeHooks& hooks, BandSink& bands);

}  // namespace vitralis
