// A view of the largest patchwork, 1920 x 1080, rendered from its model at every kind of zoom:
// what one zoom step, or one pan step, costs on one core.
#include <algorithm>
#include <cmath>

#include <benchmark/benchmark.h>

#include "bench_source.h"
#include "engine/compose_patchwork.h"
#include "engine/patchwork_view.h"

namespace vitralis::bench {
namespace {

constexpr int kPatches = 1000;
const cv::Size kView(1920, 1080);

class ModelSink : public PreviewSink {
public:
    explicit ModelSink(PatchworkModel& model) : model_(model) {}
    void Begin(const PatchworkGeometry& g, const cv::Mat& tile) override { model_.Begin(g, tile); }
    void PatchDone(int row, int column, const PatchOffset& offset) override
    {
        model_.PatchDone(row, column, offset);
    }
    void Finish() override {}

private:
    PatchworkModel& model_;
};

class Discard : public BandSink {
public:
    void BandDone(const cv::Mat&, int) override {}
};

// The model of an N = 1000 run, drawn once per process: of the photograph VITRALIS_BENCH_PHOTO
// names, whose patches' offsets change from one to the next as a photograph's do, or else of
// the sample, whose change slowly.
const PatchworkModel& Model()
{
    static PatchworkModel model;
    static const bool drawn = [] {
        ModelSink sink(model);
        ComposeHooks hooks;
        hooks.preview = &sink;
        Discard bands;
        DrawPatchworkBands(BenchPhotoOrSource(), kPatches, hooks, bands);
        return true;
    }();
    (void)drawn;
    return model;
}

// Zoom relative to the whole result fitted in the view (range 0, in hundredths), a step of
// 1.25 at a time as the window takes it; the view is centred on the result's middle.
void BM_ViewStep(benchmark::State& state)
{
    const PatchworkModel& model = Model();
    const cv::Size result = model.resultSize();
    const double fit = std::min(double(kView.width) / result.width, double(kView.height) / result.height);
    const double scale = std::min(16.0, fit * static_cast<double>(state.range(0)) / 100.0);
    PatchworkViewRenderer renderer;
    renderer.SetPixels(ViewPixels::kScreen);  // as the window renders it
    cv::Mat view;
    double shift = 0;
    for (auto _ : state) {
        // Each step pans by a tenth of the view, so nothing is reused from the last.
        shift += kView.width / 10.0 / scale;
        ViewPlacement placement;
        placement.scale = scale;
        placement.left =
            result.width / 2.0 - kView.width / 2.0 / scale + std::fmod(shift, result.width / 4.0);
        placement.top = result.height / 2.0 - kView.height / 2.0 / scale;
        renderer.Render(model, placement, kView, view);
        benchmark::DoNotOptimize(view.data);
    }
    state.counters["scale"] = scale;
}
// An arrow key's pan, a tenth of the view down, at each zoom (from 1.25: the whole result is
// one view tall): what stays in view is moved, the rest rendered.
void BM_PanStep(benchmark::State& state)
{
    const PatchworkModel& model = Model();
    const cv::Size result = model.resultSize();
    const double fit = std::min(double(kView.width) / result.width, double(kView.height) / result.height);
    const double scale = std::min(16.0, fit * static_cast<double>(state.range(0)) / 100.0);
    PatchworkViewRenderer renderer;
    renderer.SetPixels(ViewPixels::kScreen);  // as the window renders it
    ViewPlacement placement;
    placement.scale = scale;
    placement.left = result.width / 2.0 - kView.width / 2.0 / scale;
    placement.top = 0;
    cv::Mat view;
    renderer.Render(model, placement, kView, view);
    for (auto _ : state) {
        ViewPlacement next = placement;
        next.top += kView.height / 10 / scale;
        if (next.top + kView.height / scale > result.height) {
            next.top = 0;  // back to the top: rendered whole, as rarely as a user gets there
        }
        renderer.Pan(model, placement, next, view);
        placement = next;
        benchmark::DoNotOptimize(view.data);
    }
    state.counters["scale"] = scale;
}

BENCHMARK(BM_ViewStep)
    ->Arg(100)
    ->Arg(125)
    ->Arg(200)
    ->Arg(400)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(6000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanStep)
    ->Arg(125)
    ->Arg(200)
    ->Arg(400)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(6000)
    ->Arg(10000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vitralis::bench

BENCHMARK_MAIN();
