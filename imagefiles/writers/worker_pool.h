// A small fixed set of threads owned by one writer, that runs batches of tasks while the
// caller goes on; with no threads, a batch runs on the caller's thread before it is started.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vitralis {

class WorkerPool {
public:
    // Threads a writer uses when told 0: every core the machine reports.
    static int DefaultThreads();

    // `threads` below 2 starts none: the batch then runs inline.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // How many tasks a batch is worth splitting into: a few a thread, so that a thread (the
    // caller's too) that ends its work early takes some of the others'.
    int tasks() const { return workers_.empty() ? 1 : 4 * static_cast<int>(workers_.size()); }

    using Task = std::function<void(std::size_t)>;

    // One batch's tasks, some of which may still be under way.
    struct Batch;
    using BatchPtr = std::shared_ptr<Batch>;

    enum class Priority {
        Queued,  // after the batches started before it
        Urgent,  // before any queued batch: the caller is about to wait for it
    };

    // Starts task(0) ... task(count - 1), in any order and on any thread, beside the batches
    // already under way. `task` must not throw.
    BatchPtr Start(std::size_t count, Task task, Priority priority = Priority::Queued);
    // Whether every task of `batch` has returned.
    bool Done(const BatchPtr& batch);
    // Until every task of `batch` has returned; the caller runs those not yet started.
    void Wait(const BatchPtr& batch);

    // One batch at a time: Run waits for the batch Run started before, Wait for the last.
    void Run(std::size_t count, Task task);
    void Wait();

private:
    void Work();
    // Runs `batch`'s next task, the lock released meanwhile.
    void RunNext(const BatchPtr& batch, std::unique_lock<std::mutex>& lock);
    // The batch whose tasks come first, or null.
    BatchPtr Next() const;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<BatchPtr> queue_;  // the batches with tasks nobody has taken, oldest first
    BatchPtr last_;               // Run's
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace vitralis
