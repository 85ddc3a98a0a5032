// Timing whole processes, one per iteration, with their peak memory against a budget.
#pragma once

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace vitralis::bench {

// Runs `argv` once per iteration (see RunChild), removes `output` after each run, and sets the
// counters result_MiB, peak_MiB, budget_MiB and peak/budget, where the budget is
// budgetFactor x the bytes of the 640 x 480 sample's result at N = state.range(0) + reserveMiB.
void MeasureChildRuns(benchmark::State& state, const std::vector<std::string>& argv,
                      const std::string& output, double budgetFactor, double reserveMiB);

}  // namespace vitralis::bench
