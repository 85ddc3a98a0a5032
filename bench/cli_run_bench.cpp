// Whole runs of vitralis-cli (load, compose, save), timed and with the child's peak resident
// memory against the budget of 1.1 x the result's bytes + 64 MiB.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_source.h"
#include "bench/child_process.h"
#include "bench/ratio_reporter.h"
#include "engine/patchwork_geometry.h"

namespace vitralis::bench {
namespace {

constexpr double kMiB = 1 << 20;

void BM_CliRun(benchmark::State& state, const char* extension)
{
    const int n = static_cast<int>(state.range(0));
    const std::string output = BenchScratchDirectory() + "/out" + extension;
    const std::vector<std::string> argv{VITRALIS_CLI_PATH, "-q",  "-n", std::to_string(n),
                                        BenchSourceFile(), output};
    double peak = 0;
    for (auto _ : state) {
        const ChildRun run = RunChild(argv);
        std::remove(output.c_str());
        if (run.exitStatus != 0) {
            state.SkipWithError("vitralis-cli failed");
            return;
        }
        state.SetIterationTime(run.wallSeconds);
        peak = std::max(peak, static_cast<double>(run.peakResidentBytes));
    }
    const PatchworkGeometry g = ComputeGeometry(640, 480, n);
    const double resultBytes = static_cast<double>(g.resultWidth * g.resultHeight * 3);
    const double budget = 1.1 * resultBytes + 64 * kMiB;
    state.counters["result_MiB"] = resultBytes / kMiB;
    state.counters["peak_MiB"] = peak / kMiB;
    state.counters["budget_MiB"] = budget / kMiB;
    state.counters["peak/budget"] = peak / budget;
}

// One run is a whole process, so each timing is one run; PNG at N = 300 takes most of a minute.
BENCHMARK_CAPTURE(BM_CliRun, png, ".png")
    ->Name("CliRun/png")
    ->Arg(30)
    ->Arg(100)
    ->Arg(300)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CliRun, bmp, ".bmp")
    ->Name("CliRun/bmp")
    ->Arg(30)
    ->Arg(100)
    ->Arg(300)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vitralis::bench

int main(int argc, char** argv)
{
    return vitralis::bench::RunWithRatios(argc, argv, {});
}
