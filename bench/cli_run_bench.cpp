// Whole runs of vitralis-cli (load, compose, save), timed and with the child's peak resident
// memory against the budget of 1.1 x the result's bytes + 64 MiB.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_source.h"
#include "bench/child_runs.h"
#include "bench/ratio_reporter.h"

namespace vitralis::bench {
namespace {

void BM_CliRun(benchmark::State& state, const char* extension)
{
    const int n = static_cast<int>(state.range(0));
    const std::string output = BenchScratchDirectory() + "/out" + extension;
    const std::vector<std::string> argv{VITRALIS_CLI_PATH, "-q",  "-n", std::to_string(n),
                                        BenchSourceFile(), output};
    MeasureChildRuns(state, argv, output, 1.1, 64);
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
