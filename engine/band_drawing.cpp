/*
 * Draws the patchwork's bands row by row, either on the caller's thread alone or on worker threads
 * that run ahead of the caller. Each row in flight takes a slot, holding its band from bandFor,
 * and an offset row, holding each patch's colour offset. Workers share one mutex to claim chunks
 * of open rows and to open the next row once its slot is released and the caller has passed far
 * enough. The caller asks Patch for each patch of a row, then calls Passed and Release; WaitRow
 * waits for a whole row, and Stop or the destructor ends the workers.
 */
#include "engine/band_drawing.h"

#include <algorithm>

#include <pthread.h>

#include <opencv2/core.hpp>

namespace vitralis {

namespace {

// A few chunks a worker per row, so that the workers share a row and the caller soon has its
// first patches; a chunk is then a few hundred kilobytes at large N.
constexpr int kChunksPerWorker = 4;
// The drawing's frames are small; the default of 8 MiB a thread would count, eight times over,
// against an address-space limit that a run has checked its memory against.
constexpr std::size_t kWorkerStackBytes = 256u << 10;

}  // namespace

// There are at least as many offset rows as slots, and never fewer than kOffsetRows.
BandDrawing::BandDrawing(const cv::Mat& source, const PatchworkGeometry& geometry, const cv::Mat& tile,
                         int threads, int rowsAhead, BandFor bandFor)
    : geometry_(geometry), globalMean_(cv::mean(source)), bandFor_(std::move(bandFor)),
      slots_(static_cast<std::size_t>(std::max(rowsAhead, 1))),
      offsetRows_(static_cast<std::size_t>(std::max(std::max(rowsAhead, 1), kOffsetRows)))
{
    const int n = geometry.patchCount;
    // Fewer than two threads means one drawer and no workers: the caller draws.
    const int drawers = threads >= 2 ? threads : 1;
    // Chunks are sized from a first count, then counted again so none is empty: n = 10 with 2
    // drawers gives min(10, 8) = 8 chunks of 2 patches, then 5 chunks.
    chunksPerRow_ = std::min(n, kChunksPerWorker * drawers);
    chunkPatches_ = (n + chunksPerRow_ - 1) / chunksPerRow_;
    chunksPerRow_ = (n + chunkPatches_ - 1) / chunkPatches_;
    for (std::size_t s = 0; s < slots_.size(); ++s) {
        slots_[s].chunkDone.resize(static_cast<std::size_t>(chunksPerRow_));
        // Slot s takes rows s, s plus the slot count, and so on, as Release advances nextRow by
        // the slot count.
        slots_[s].nextRow = static_cast<int>(s);
    }
    for (OffsetRow& offsets : offsetRows_) {
        offsets.offsets.resize(static_cast<std::size_t>(n));
    }
    for (int d = 0; d < drawers; ++d) {
        // Each drawer carries its own means and offset tile, used only by the thread that holds
        // it.
        drawers_.push_back(std::make_unique<Drawer>(this, source, geometry, tile));
    }
    if (threads < 2) {
        return;
    }
    workers_.reserve(static_cast<std::size_t>(drawers));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
    for (int d = 0; d < drawers; ++d) {
        pthread_t worker;
        // If no worker starts, workers_ stays empty and Patch draws on the caller's thread as with
        // one thread.
        if (pthread_create(&worker, &attributes, &BandDrawing::StartWorker,
                           drawers_[static_cast<std::size_t>(d)].get()) != 0) {
            break;  // under a limit on threads or address space: those started do the work
        }
        workers_.push_back(worker);
    }
    pthread_attr_destroy(&attributes);
}

void* BandDrawing::StartWorker(void* drawer)
{
    // The pthread entry: each worker runs Work with its own drawer until stopping_ is set.
    auto* own = static_cast<Drawer*>(drawer);
    own->drawing->Work(*own);
    return nullptr;
}

BandDrawing::~BandDrawing()
{
    {
        // Set under the mutex, so a worker between its check and its wait cannot miss the notify.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (const pthread_t worker : workers_) {
        // Joined before the members go, since workers read slots, offset rows and drawers.
        pthread_join(worker, nullptr);
    }
}

bool BandDrawing::CanOpen(int row)
{
    // The band's slot is handed on and done with, and the caller is past the row that last
    // kept its offsets where this one's go.
    const Slot& slot = SlotOf(row);
    // With 4 offset rows, row 10 opens only once the caller has passed row 6.
    return slot.nextRow == row && slot.openRow.load(std::memory_order_relaxed) < 0 &&
           passedRow_ >= row - static_cast<int>(offsetRows_.size());
}

void BandDrawing::Open(Drawer& drawer, int row)
{
    Slot& slot = SlotOf(row);
    OffsetRow& offsets = OffsetsOf(row);
    slot.band = bandFor_(row);
    drawer.means.ComputeRow(row);
    for (int j = 0; j < geometry_.patchCount; ++j) {
        offsets.offsets[static_cast<std::size_t>(j)] = drawer.means.Offset(j, globalMean_);
    }
    // Reset for the slot's new row; no worker touches these until openRow names this row.
    std::fill(slot.chunkDone.begin(), slot.chunkDone.end(), 0);
    slot.chunksInOrder = 0;
    offsets.drawnUpTo.store(0, std::memory_order_relaxed);
    // Stored last, openRow after the offsets, so whoever acquires them also sees the band and
    // offsets written above.
    offsets.row.store(row, std::memory_order_release);
    slot.openRow.store(row, std::memory_order_release);
}

void BandDrawing::DrawChunk(Drawer& drawer, int row, int chunk)
{
    Slot& slot = SlotOf(row);
    const OffsetRow& offsets = OffsetsOf(row);
    // With n = 10 and 2 patches a chunk, chunk 4 is patches 8 and 9.
    const int first = chunk * chunkPatches_;
    const int last = std::min(first + chunkPatches_, geometry_.patchCount);
    for (int j = first; j < last; ++j) {
        const cv::Rect rect = PatchRect(geometry_, row, j);
        cv::Mat patch = slot.band(cv::Rect(rect.x, 0, rect.width, rect.height));
        drawer.offsetTile.Draw(offsets.offsets[static_cast<std::size_t>(j)], patch);
    }
}

void BandDrawing::Work(Drawer& drawer)
{
    pthread_setname_np(pthread_self(), kDrawingThreadName);
    const int n = geometry_.patchCount;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_) {
            return;
        }
        // Drawing an open row comes before opening another, so a started row is finished first.
        if (claimRow_ < n && SlotOf(claimRow_).openRow.load(std::memory_order_acquire) == claimRow_) {
            const int row = claimRow_;
            const int chunk = claimChunk_;
            // The claim moves on under the mutex, so each chunk goes to one worker.
            if (++claimChunk_ == chunksPerRow_) {
                ++claimRow_;
                claimChunk_ = 0;
            }
            lock.unlock();
            DrawChunk(drawer, row, chunk);
            lock.lock();
            Slot& slot = SlotOf(row);
            slot.chunkDone[static_cast<std::size_t>(chunk)] = 1;
            const int before = slot.chunksInOrder;
            // chunksInOrder counts done chunks from the first with no gap, so drawnUpTo covers
            // only patches all drawn: chunks 0 and 2 done gives 1.
            while (slot.chunksInOrder < chunksPerRow_ &&
                   slot.chunkDone[static_cast<std::size_t>(slot.chunksInOrder)] != 0) {
                ++slot.chunksInOrder;
            }
            if (slot.chunksInOrder != before) {
                // Released with the pixels, so the caller that reads the count sees them.
                OffsetsOf(row).drawnUpTo.store(std::min(slot.chunksInOrder * chunkPatches_, n),
                                               std::memory_order_release);
                // waiting_ counts callers blocked in Patch or WaitRow; with none, the notify is
                // skipped.
                if (waiting_ > 0) {
                    drawn_.notify_all();
                }
            }
            continue;
        }
        if (!opening_ && rowToOpen_ < n && CanOpen(rowToOpen_)) {
            const int row = rowToOpen_;
            // opening_ lets one worker open at a time, so rows open in order.
            opening_ = true;
            lock.unlock();
            Open(drawer, row);
            lock.lock();
            opening_ = false;
            ++rowToOpen_;
            // Wakes workers to claim the new row's chunks.
            work_.notify_all();
            continue;
        }
        work_.wait(lock);
    }
}

const PatchOffset& BandDrawing::Patch(int row, int column)
{
    OffsetRow& offsets = OffsetsOf(row);
    if (workers_.empty()) {
        // Alone, as a single thread always drew: the row's offsets at its first patch, then
        // each patch when it is asked for.
        if (column == 0) {
            Open(*drawers_.front(), row);
        }
        const cv::Rect rect = PatchRect(geometry_, row, column);
        cv::Mat patch = SlotOf(row).band(cv::Rect(rect.x, 0, rect.width, rect.height));
        drawers_.front()->offsetTile.Draw(offsets.offsets[static_cast<std::size_t>(column)], patch);
        return offsets.offsets[static_cast<std::size_t>(column)];
    }
    // Checked first without the lock; the acquire loads pair with the release stores in Open and
    // Work, so a true answer makes the offset and its pixels visible.
    const auto ready = [&] {
        return offsets.row.load(std::memory_order_acquire) == row &&
               offsets.drawnUpTo.load(std::memory_order_acquire) > column;
    };
    if (!ready()) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        drawn_.wait(lock, ready);
        --waiting_;
    }
    // The reference stays valid until the caller reports passing this row, since CanOpen keeps the
    // row that reuses this offset row closed till then.
    return offsets.offsets[static_cast<std::size_t>(column)];
}

void BandDrawing::Passed(int row)
{
    if (workers_.empty()) {
        return;  // the rows are opened as they are asked for
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Lets CanOpen admit rows up to passedRow_ plus the offset row count.
        passedRow_ = row;
    }
    work_.notify_all();
}

bool BandDrawing::WaitRow(int row)
{
    const OffsetRow& offsets = OffsetsOf(row);
    const int n = geometry_.patchCount;
    const auto ready = [&] {
        return offsets.row.load(std::memory_order_acquire) == row &&
               offsets.drawnUpTo.load(std::memory_order_acquire) >= n;
    };
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready()) {
        ++waiting_;
        // Stop ends this wait too, possibly with the row unfinished.
        drawn_.wait(lock, [&] { return stopping_ || ready(); });
        --waiting_;
    }
    // False only when stopped before the row was fully drawn.
    return ready();
}

void BandDrawing::Stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    // Wakes the workers to exit and any caller in WaitRow.
    drawn_.notify_all();
}

void BandDrawing::Release(int row)
{
    Slot& slot = SlotOf(row);
    if (workers_.empty()) {
        // Alone, nothing checks nextRow, so only the open mark is cleared.
        slot.openRow.store(-1, std::memory_order_relaxed);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.openRow.store(-1, std::memory_order_relaxed);
        // Hands the slot on to the row one slot count later, which CanOpen waits for.
        slot.nextRow = row + static_cast<int>(slots_.size());
    }
    work_.notify_all();
}

}  // namespace vitralis
