// When the run's dispatch after a patch is worth making. A run asks after every patch, a
// million times at N = 1000, and even an empty dispatch costs microseconds of the thread that
// every patch passes through; input and repaints need it far less often than that.
#pragma once

#include <chrono>

namespace vitralis {

class DispatchPacer {
public:
    using Clock = std::chrono::steady_clock;

    // Well under a frame at 60 Hz, so that nobody sees or feels the wait.
    static constexpr Clock::duration kPeriod = std::chrono::milliseconds(5);

    // True on the first call and on any call a period after the last dispatch ended.
    bool Due(Clock::time_point now = Clock::now()) const { return !dispatched_ || now - last_ >= kPeriod; }
    // The dispatch just ended.
    void Dispatched(Clock::time_point now = Clock::now())
    {
        dispatched_ = true;
        last_ = now;
    }

private:
    bool dispatched_ = false;
    Clock::time_point last_;
};

}  // namespace vitralis
