/*
 * Runs batches of indexed tasks on a fixed set of threads that share one mutex, the queue and two
 * condition variables. Start queues a batch and wakes the workers, and each worker claims the next
 * index of the batch Next picks through RunNext. Wait runs the unclaimed tasks itself, then sleeps
 * on done_ until finished reaches count. A batch leaves the queue once its last index is taken,
 * while its tasks may still be running.
 */
#include "imagefiles/writers/worker_pool.h"

#include <algorithm>

namespace vitralis {

struct WorkerPool::Batch {
    Task task;
    std::size_t count = 0;
    std::size_t next = 0;      // the first task nobody has taken
    std::size_t finished = 0;  // tasks that have returned
    bool urgent = false;
};

int WorkerPool::DefaultThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency gives 0 when unknown; 1 then means no workers.
    return cores == 0 ? 1 : static_cast<int>(cores);
}

WorkerPool::WorkerPool(int threads)
{
    // 0 or 1 leaves workers_ empty, so Start runs each batch inline.
    if (threads < 2) {
        return;
    }
    workers_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        workers_.emplace_back([this] { Work(); });
    }
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so a worker between its predicate and its wait cannot miss the wake.
        stopping_ = true;
    }
    wake_.notify_all();
    // The workers leave only once every batch has been taken: no task outlives its pool.
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

WorkerPool::BatchPtr WorkerPool::Start(std::size_t count, Task task, Priority priority)
{
    auto batch = std::make_shared<Batch>();
    batch->count = count;
    batch->urgent = priority == Priority::Urgent;
    if (workers_.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            task(i);
        }
        batch->next = batch->finished = count;
        return batch;
    }
    // Never queued: RunNext only erases a batch when next reaches count, so a zero-count batch
    // would run task(0).
    if (count == 0) {
        return batch;
    }
    batch->task = std::move(task);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(batch);
    }
    wake_.notify_all();
    return batch;
}

bool WorkerPool::Done(const BatchPtr& batch)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return batch->finished == batch->count;
}

void WorkerPool::Wait(const BatchPtr& batch)
{
    // last_ is null before the first Run.
    if (batch == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Tasks nobody has taken yet are run here rather than waited for: the caller's core would
    // otherwise sit idle while the workers share the others.
    while (batch->next < batch->count) {
        RunNext(batch, lock);
    }
    // Covers the tasks that workers took and are still running.
    done_.wait(lock, [&] { return batch->finished == batch->count; });
}

void WorkerPool::Run(std::size_t count, Task task)
{
    Wait(last_);
    last_ = Start(count, std::move(task));
}

void WorkerPool::Wait()
{
    Wait(last_);
}

WorkerPool::BatchPtr WorkerPool::Next() const
{
    // The first urgent batch in queue order, else the oldest.
    const auto urgent =
        std::find_if(queue_.begin(), queue_.end(), [](const BatchPtr& b) { return b->urgent; });
    if (urgent != queue_.end()) {
        return *urgent;
    }
    return queue_.empty() ? nullptr : queue_.front();
}

void WorkerPool::RunNext(const BatchPtr& batch, std::unique_lock<std::mutex>& lock)
{
    // Claimed under the lock, so each index runs once.
    const std::size_t index = batch->next++;
    if (batch->next == batch->count) {
        queue_.erase(std::find(queue_.begin(), queue_.end(), batch));
    }
    // Unlocked while the task runs, so other workers and Start go on.
    lock.unlock();
    batch->task(index);
    lock.lock();
    if (++batch->finished == batch->count) {
        done_.notify_all();
    }
}

void WorkerPool::Work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // After stopping_, the workers still drain the queue; Next returns null only once it is
        // empty.
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        const BatchPtr batch = Next();
        if (batch == nullptr) {
            return;  // stopping, and nothing left
        }
        RunNext(batch, lock);
    }
}

}  // namespace vitralis
