/*
 * Times a child program once per benchmark iteration and sets the highest peak seen over all
 * iterations against a budget derived from the result's size.
 */
#include "bench/child_runs.h"

#include <algorithm>
#include <cstdio>

#include "bench/child_process.h"
#include "engine/patchwork_geometry.h"

namespace vitralis::bench {

void MeasureChildRuns(benchmark::State& state, const std::vector<std::string>& argv,
                      const std::string& output, double budgetFactor, double reserveMiB)
{
    constexpr double kMiB = 1 << 20;
    double peak = 0;
    for (auto _ : state) {
        const ChildRun run = RunChild(argv);
        std::remove(output.c_str());
        // A failed run marks the case as an error and leaves before any counter is set.
        if (run.exitStatus != 0) {
            state.SkipWithError((argv[0] + " failed").c_str());
            return;
        }
        state.SetIterationTime(run.wallSeconds);
        peak = std::max(peak, static_cast<double>(run.peakResidentBytes));
    }
    const PatchworkGeometry g = ComputeGeometry(640, 480, static_cast<int>(state.range(0)));
    const double resultBytes = static_cast<double>(g.resultWidth * g.resultHeight * 3);
    // For example, a result of 100 MiB with factor 1.1 and reserve 64 gives a budget of 174 MiB.
    const double budget = budgetFactor * resultBytes + reserveMiB * kMiB;
    state.counters["result_MiB"] = resultBytes / kMiB;
    state.counters["peak_MiB"] = peak / kMiB;
    state.counters["budget_MiB"] = budget / kMiB;
    state.counters["peak/budget"] = peak / budget;
}

}  // namespace vitralis::bench
