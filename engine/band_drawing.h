// The patch rows of one run, drawn by worker threads a few rows ahead of the thread that takes
// them patch by patch, or by that thread itself as it asks for each patch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <pthread.h>

#include <opencv2/core/mat.hpp>

#include "engine/block_means.h"
#include "engine/offset_tile.h"
#include "engine/patchwork_geometry.h"
#include "engine/patchwork_model.h"

namespace vitralis {

// What the workers are called, as `top -H` and debuggers show them.
constexpr char kDrawingThreadName[] = "vitralis-draw";
// The thread that hands the drawn bands on, where a run has one.
constexpr char kHandingThreadName[] = "vitralis-bands";

class BandDrawing {
public:
    // The band patch row `row` is drawn into; called on any thread, once per row, and only
    // after row - rowsAhead has been released.
    using BandFor = std::function<cv::Mat(int row)>;

    // `threads` below 2 draws on the caller's thread, each patch when it is asked for; else
    // that many workers draw up to `rowsAhead` bands at a time, and keep the offsets of the rows
    // the patches are not asked for yet, up to kOffsetRows of them. Everything a run needs is
    // allocated here: asking for patches allocates nothing. Fewer workers start where the
    // system refuses more.
    BandDrawing(const cv::Mat& source, const PatchworkGeometry& geometry, const cv::Mat& tile, int threads,
                int rowsAhead, BandFor bandFor);
    ~BandDrawing();
    BandDrawing(const BandDrawing&) = delete;
    BandDrawing& operator=(const BandDrawing&) = delete;

    // How many rows the patches asked for may fall behind the bands: a window's first showing
    // of its preview holds its hooks for tens of milliseconds, twenty rows at N = 300.
    static constexpr int kOffsetRows = 64;

    // Until patch (row, column) is drawn, patches being asked for in row-major order; its
    // offset, valid until the caller is past the row.
    const PatchOffset& Patch(int row, int column);
    // The caller has asked for the row's last patch: the row's offsets may take another's.
    void Passed(int row);
    // Until every patch of the row is drawn, rows being asked for in order, on a thread of
    // their own beside the one asking for patches; false once the drawing is stopped.
    bool WaitRow(int row);
    // Ends the drawing early: the workers stop, and a wait for a row ends.
    void Stop();
    // The band of a row whose patches are all drawn.
    const cv::Mat& Band(int row) const { return SlotOf(row).band; }
    // The band is handed on and done with: it may take another row's.
    void Release(int row);

    int workers() const { return static_cast<int>(workers_.size()); }

private:
    // A band's pixels while its row is drawn and handed on.
    struct Slot {
        cv::Mat band;
        std::vector<char> chunkDone;
        int chunksInOrder = 0;         // chunks done from the row's start
        int nextRow = 0;               // the row the slot takes next
        std::atomic<int> openRow{-1};  // the row being drawn or handed on, or -1
    };
    // A row's offsets and how far it is drawn, kept until the patches are asked for, which may
    // be after its band has gone on.
    struct OffsetRow {
        std::vector<PatchOffset> offsets;
        std::atomic<int> row{-1};       // the row whose offsets these are, or -1
        std::atomic<int> drawnUpTo{0};  // patches drawn from the row's start
    };
    // What one thread needs of its own to draw.
    struct Drawer {
        Drawer(BandDrawing* d, const cv::Mat& source, const PatchworkGeometry& g, const cv::Mat& tile)
            : drawing(d), means(source, g), offsetTile(tile)
        {
        }
        BandDrawing* drawing;
        BlockMeans means;
        OffsetTile offsetTile;
    };

    Slot& SlotOf(int row) { return slots_[static_cast<std::size_t>(row) % slots_.size()]; }
    const Slot& SlotOf(int row) const { return slots_[static_cast<std::size_t>(row) % slots_.size()]; }
    OffsetRow& OffsetsOf(int row) { return offsetRows_[static_cast<std::size_t>(row) % offsetRows_.size()]; }
    bool CanOpen(int row);
    void Open(Drawer& drawer, int row);
    void DrawChunk(Drawer& drawer, int row, int chunk);
    void Work(Drawer& drawer);
    static void* StartWorker(void* drawer);

    const PatchworkGeometry geometry_;
    const cv::Scalar globalMean_;
    const BandFor bandFor_;
    int chunkPatches_ = 1;
    int chunksPerRow_ = 1;
    std::vector<Slot> slots_;
    std::vector<OffsetRow> offsetRows_;
    std::vector<std::unique_ptr<Drawer>> drawers_;  // the caller's first when it draws alone

    std::mutex mutex_;
    std::condition_variable work_;   // workers: a chunk to claim, a row to open, or stop
    std::condition_variable drawn_;  // the caller: the patch it waits for may be drawn
    int rowToOpen_ = 0;
    int passedRow_ = -1;  // the last row the caller has asked every patch of
    bool opening_ = false;
    int claimRow_ = 0;
    int claimChunk_ = 0;
    int waiting_ = 0;  // threads waiting for a patch or a row
    bool stopping_ = false;
    std::vector<pthread_t> workers_;
};

}  // namespace vitralis
