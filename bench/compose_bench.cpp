// The engine against its two bounds: the literal algorithm above it (N^2 resizes) and, below
// it, the cost of merely filling a fresh buffer of the result's size once.
#include <malloc.h>

#include <cstdint>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "bench/bench_source.h"
#include "bench/ratio_reporter.h"
#include "engine/compose_patchwork.h"
#include "engine/huge_pages.h"
#include "tests/literal_patchwork.h"

namespace vitralis::bench {
namespace {

void SetResultBytes(benchmark::State& state, const PatchworkGeometry& g)
{
    const auto bytes = static_cast<std::int64_t>(g.resultWidth * g.resultHeight * 3);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["result_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

// The floor: what a run cannot go below, since it must get fresh pages for the whole result
// and write every byte of it once.
void BM_Fill(benchmark::State& state)
{
    const cv::Mat source = BenchSource();
    const PatchworkGeometry g = ComputeGeometry(source.cols, source.rows, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        cv::Mat result(static_cast<int>(g.resultHeight), static_cast<int>(g.resultWidth), source.type());
        result.setTo(cv::Scalar(1, 2, 3));
        benchmark::DoNotOptimize(result.data);
        benchmark::ClobberMemory();
    }
    SetResultBytes(state, g);
}

// The same floor on memory got the way the engine gets its result (huge pages advised), so
// that what the engine adds per patch shows and is not hidden by the page faults it saves.
void BM_FillHuge(benchmark::State& state)
{
    const cv::Mat source = BenchSource();
    const PatchworkGeometry g = ComputeGeometry(source.cols, source.rows, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        cv::Mat result(static_cast<int>(g.resultHeight), static_cast<int>(g.resultWidth), source.type());
        AdviseHugePages(result.data, result.total() * result.elemSize());
        result.setTo(cv::Scalar(1, 2, 3));
        benchmark::DoNotOptimize(result.data);
        benchmark::ClobberMemory();
    }
    SetResultBytes(state, g);
}

// With hooks as cheap as the command-line front end's, which is what a run pays per patch.
void BM_Compose(benchmark::State& state)
{
    const cv::Mat source = BenchSource();
    const int n = static_cast<int>(state.range(0));
    int lastPosition = -1;
    ComposeHooks hooks;
    hooks.progress = [&](int position) { lastPosition = position; };
    hooks.dispatchEvents = [] {};
    for (auto _ : state) {
        cv::Mat result = ComposePatchwork(source, n, hooks);
        benchmark::DoNotOptimize(result.data);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(lastPosition);
    SetResultBytes(state, ComputeGeometry(source.cols, source.rows, n));
}

void BM_Literal(benchmark::State& state)
{
    const cv::Mat source = BenchSource();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        cv::Mat result = testing::LiteralPatchwork(source, n);
        benchmark::DoNotOptimize(result.data);
        benchmark::ClobberMemory();
    }
    SetResultBytes(state, ComputeGeometry(source.cols, source.rows, n));
}

BENCHMARK(BM_Fill)->Name("Fill")->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillHuge)
    ->Name("FillHuge")
    ->Arg(30)
    ->Arg(100)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Compose)
    ->Name("Compose")
    ->Arg(30)
    ->Arg(100)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// N^2 resizes: seconds at N = 100, most of a minute at N = 300, so one timed run each there.
BENCHMARK(BM_Literal)->Name("Literal")->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Literal)
    ->Name("Literal")
    ->Arg(100)
    ->Arg(300)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vitralis::bench

int main(int argc, char** argv)
{
    // A fixed threshold keeps every result-sized buffer a fresh mapping, as in a real run
    // (one result per process); glibc would otherwise start recycling freed ones.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    using vitralis::bench::RatioWanted;
    return vitralis::bench::RunWithRatios(
        argc, argv, {{"Compose", "Fill", 2.0}, {"Compose", "FillHuge", 0}, {"Literal", "Compose", 0}});
}
