// A small fixed set of threads owned by one writer, that runs a batch of tasks while the
// caller goes on; with no threads, a batch runs on the caller's thread before Run returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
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

    // Starts task(0) ... task(count - 1), in any order and on any thread, after waiting for the
    // batch before. `task` must not throw.
    void Run(std::size_t count, Task task);

    // Until every task of the last batch has returned; the caller runs those not yet started.
    void Wait();

private:
    void Work();
    // Runs the next task of the batch, the lock released meanwhile.
    void RunNext(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    Task task_;
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace vitralis
