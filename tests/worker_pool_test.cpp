// The writers' pool of threads: every task of a batch runs once, the caller goes on while
// they run, takes the untaken ones when it waits, batches run beside each other with the
// urgent ones first, and no task is lost when the pool goes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imagefiles/writers/worker_pool.h"

namespace vitralis {
namespace {

// Thread counts as the writers are given them: below 2 the batch runs inline.
constexpr int kThreadCounts[] = {0, 1, 2, 3, 8};

// Opened once; waiting on it after that returns at once.
class Gate {
public:
    void Open()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // False when it stayed shut for `timeout`, which only a fault in the pool makes happen.
    bool WaitFor(std::chrono::seconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return opened_.wait_for(lock, timeout, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(WorkerPoolTest, EveryTaskOfEveryBatchRunsOnce)
{
    for (const int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        WorkerPool pool(threads);
        // Fewer tasks than threads, as many, and many more; an empty batch between them.
        for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{0}, std::size_t{257}}) {
            std::vector<std::atomic<int>> runs(count);
            pool.Run(count, [&](std::size_t index) { runs[index].fetch_add(1); });
            pool.Wait();
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(runs[i].load(), 1) << "task " << i << " of " << count;
            }
        }
        // A batch started without a Wait is waited for by the next Run.
        std::atomic<int> first{0};
        std::atomic<int> second{0};
        pool.Run(50, [&](std::size_t) { first.fetch_add(1); });
        pool.Run(50, [&](std::size_t) {
            EXPECT_EQ(first.load(), 50);
            second.fetch_add(1);
        });
        pool.Wait();
        EXPECT_EQ(second.load(), 50);
    }
}

// With threads, Run returns before the batch is done: the task below waits for the caller.
TEST(WorkerPoolTest, TheCallerGoesOnWhileTheBatchRuns)
{
    for (const int threads : {2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        WorkerPool pool(threads);
        Gate gate;
        std::atomic<bool> waited{false};
        pool.Run(1, [&](std::size_t) { waited = gate.WaitFor(std::chrono::seconds(10)); });
        gate.Open();
        pool.Wait();
        EXPECT_TRUE(waited.load()) << "Run did not return until the task had";
    }
}

// Each worker is held inside its first task until every task has started: only the caller,
// inside Wait, can start the rest.
TEST(WorkerPoolTest, WaitRunsTheTasksNobodyHasTaken)
{
    constexpr int kThreads = 2;
    constexpr std::size_t kCount = 12;
    WorkerPool pool(kThreads);
    const std::thread::id caller = std::this_thread::get_id();
    Gate allStarted;
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> onCaller{0};
    std::atomic<bool> timedOut{false};
    pool.Run(kCount, [&](std::size_t) {
        if (started.fetch_add(1) + 1 == kCount) {
            allStarted.Open();
        }
        if (std::this_thread::get_id() == caller) {
            onCaller.fetch_add(1);
        } else if (!allStarted.WaitFor(std::chrono::seconds(10))) {
            timedOut = true;
        }
    });
    pool.Wait();
    EXPECT_FALSE(timedOut.load());
    EXPECT_EQ(started.load(), kCount);
    EXPECT_GE(onCaller.load(), kCount - kThreads);
}

// A batch started beside one that is held up is waited for on its own.
TEST(WorkerPoolTest, BatchesStartedTogetherAreWaitedForApart)
{
    for (const int threads : {2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        WorkerPool pool(threads);
        Gate gate;
        std::atomic<bool> heldOpened{false};
        const WorkerPool::BatchPtr held =
            pool.Start(1, [&](std::size_t) { heldOpened = gate.WaitFor(std::chrono::seconds(10)); });
        std::atomic<int> runs{0};
        const WorkerPool::BatchPtr quick = pool.Start(40, [&](std::size_t) { runs.fetch_add(1); });
        pool.Wait(quick);
        EXPECT_EQ(runs.load(), 40);
        EXPECT_TRUE(pool.Done(quick));
        EXPECT_FALSE(pool.Done(held));
        gate.Open();
        pool.Wait(held);
        EXPECT_TRUE(heldOpened.load());
        EXPECT_TRUE(pool.Done(held));
    }
    // Without threads a batch is done before Start returns.
    WorkerPool inline_(1);
    std::atomic<int> runs{0};
    const WorkerPool::BatchPtr batch = inline_.Start(3, [&](std::size_t) { runs.fetch_add(1); });
    EXPECT_EQ(runs.load(), 3);
    EXPECT_TRUE(inline_.Done(batch));
}

// Both workers are held inside a queued batch's first tasks while an urgent batch of two
// tasks is started; each urgent task waits until both have started. Once the workers are let
// go they must take the urgent tasks before the queued batch's others, which check that.
TEST(WorkerPoolTest, UrgentBatchesGoBeforeQueuedOnes)
{
    constexpr std::size_t kQueued = 10;
    WorkerPool pool(2);
    Gate letGo;
    Gate bothUrgentStarted;
    std::atomic<int> queuedStarted{0};
    std::atomic<int> urgentStarted{0};
    std::atomic<int> queuedTooEarly{0};
    std::atomic<bool> timedOut{false};
    const WorkerPool::BatchPtr queued = pool.Start(kQueued, [&](std::size_t index) {
        if (index < 2) {
            queuedStarted.fetch_add(1);
            if (!letGo.WaitFor(std::chrono::seconds(10))) {
                timedOut = true;
            }
        } else if (urgentStarted.load() != 2) {
            queuedTooEarly.fetch_add(1);
        }
    });
    while (queuedStarted.load() < 2) {
        std::this_thread::yield();
    }
    const WorkerPool::BatchPtr urgent = pool.Start(
        2,
        [&](std::size_t) {
            if (urgentStarted.fetch_add(1) + 1 == 2) {
                bothUrgentStarted.Open();
            }
            if (!bothUrgentStarted.WaitFor(std::chrono::seconds(10))) {
                timedOut = true;
            }
        },
        WorkerPool::Priority::Urgent);
    letGo.Open();
    // Waited for without taking part, so that only the workers choose what comes next.
    EXPECT_TRUE(bothUrgentStarted.WaitFor(std::chrono::seconds(10)));
    pool.Wait(urgent);
    pool.Wait(queued);
    EXPECT_FALSE(timedOut.load());
    EXPECT_EQ(queuedTooEarly.load(), 0);
}

// A pool destroyed with a batch under way (a writer dropped mid-file) runs the whole batch
// before its threads are gone, so no task outlives what it works on.
TEST(WorkerPoolTest, NoTaskIsLostWhenThePoolGoes)
{
    for (const int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::atomic<int> runs{0};
        {
            WorkerPool pool(threads);
            pool.Run(100, [&](std::size_t) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                runs.fetch_add(1);
            });
        }
        EXPECT_EQ(runs.load(), 100);
    }
}

}  // namespace
}  // namespace vitralis
