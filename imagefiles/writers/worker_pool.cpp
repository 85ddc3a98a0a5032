#include "imagefiles/writers/worker_pool.h"

namespace vitralis {

int WorkerPool::DefaultThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

WorkerPool::WorkerPool(int threads)
{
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
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void WorkerPool::Run(std::size_t count, Task task)
{
    Wait();
    if (count == 0) {
        return;
    }
    if (workers_.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            task(i);
        }
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        task_ = std::move(task);
        next_ = 0;
        count_ = count;
    }
    wake_.notify_all();
}

void WorkerPool::Wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Tasks nobody has taken yet are run here rather than waited for: the caller's core would
    // otherwise sit idle while the workers share the others.
    while (next_ < count_) {
        RunNext(lock);
    }
    done_.wait(lock, [this] { return running_ == 0; });
}

void WorkerPool::RunNext(std::unique_lock<std::mutex>& lock)
{
    const std::size_t index = next_++;
    ++running_;
    lock.unlock();
    task_(index);
    lock.lock();
    --running_;
}

void WorkerPool::Work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || next_ < count_; });
        if (next_ == count_) {
            return;  // stopping, and nothing left
        }
        RunNext(lock);
        if (next_ == count_ && running_ == 0) {
            done_.notify_all();
        }
    }
}

}  // namespace vitralis
