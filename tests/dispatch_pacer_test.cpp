#include "app/dispatch_pacer.h"

#include <chrono>

#include <gtest/gtest.h>

namespace vitralis {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A run's patches come microseconds apart: the first dispatches, those within a period of the
// last dispatch's end pass, and a dispatch that itself took long is counted from its end.
TEST(DispatchPacer, DispatchesOncePerPeriodFromTheLastDispatchsEnd)
{
    const DispatchPacer::Clock::time_point start{};
    DispatchPacer pacer;
    EXPECT_TRUE(pacer.Due(start + milliseconds(1000))) << "the first call of a run";
    pacer.Dispatched(start + milliseconds(1030));  // a dispatch that repainted for 30 ms
    const struct {
        DispatchPacer::Clock::duration after;
        bool due;
    } calls[] = {
        {microseconds(10), false},
        {DispatchPacer::kPeriod - microseconds(1), false},
        {DispatchPacer::kPeriod, true},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(std::chrono::duration_cast<microseconds>(call.after).count());
        EXPECT_EQ(pacer.Due(start + milliseconds(1030) + call.after), call.due);
    }
    EXPECT_LE(DispatchPacer::kPeriod, milliseconds(16)) << "input must wait less than a frame";
}

}  // namespace
}  // namespace vitralis
