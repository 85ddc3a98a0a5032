// The live preview in its real "Resultado" window under a private X server: what it adds to
// a run, and the peak memory of a whole run of the command with the preview in a Qt
// application, as the desktop program does it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QProgressBar>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

#include "app/preview/highgui_preview.h"
#include "app/preview/preview_canvas.h"
#include "bench/bench_source.h"
#include "bench/child_runs.h"
#include "bench/ratio_reporter.h"
#include "bench/xvfb_display.h"
#include "command/command_services.h"
#include "command/process_file_command.h"
#include "engine/compose_patchwork.h"

namespace vitralis::bench {
namespace {

const char* const kChildFlag = "--app-run";

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The window's own hooks: a progress bar that repaints when its value changes, and a
// dispatch of every pending event, which is also what lets the preview window repaint.
ComposeHooks WindowHooks(QProgressBar& bar)
{
    ComposeHooks hooks;
    hooks.progress = [&bar](int position) { bar.setValue(position); };
    hooks.dispatchEvents = [] { QApplication::processEvents(QEventLoop::AllEvents); };
    return hooks;
}

// Passes every call on and keeps the time spent in the preview, in total and at worst.
class TimedPreview : public PreviewSink {
public:
    explicit TimedPreview(PreviewSink& inner) : inner_(inner) {}
    void Begin(const PatchworkGeometry& g, const cv::Mat& tile) override
    {
        Time([&] { inner_.Begin(g, tile); });
    }
    void PatchDone(int row, int column, const PatchOffset& offset) override
    {
        Time([&] { inner_.PatchDone(row, column, offset); });
    }
    void Finish() override
    {
        Time([&] { inner_.Finish(); });
    }

    double total = 0;
    double worst = 0;

private:
    template <typename Call> void Time(Call call)
    {
        const double start = Now();
        call();
        const double spent = Now() - start;
        total += spent;
        worst = std::max(worst, spent);
    }

    PreviewSink& inner_;
};

QProgressBar& ProgressBar()
{
    static QProgressBar* bar = [] {
        auto* made = new QProgressBar;
        made->setRange(0, 100);
        made->show();
        return made;
    }();
    return *bar;
}

void BM_NoPreview(benchmark::State& state)
{
    const cv::Mat source = BenchSource();
    const ComposeHooks hooks = WindowHooks(ProgressBar());
    for (auto _ : state) {
        cv::Mat result = ComposePatchwork(source, static_cast<int>(state.range(0)), hooks);
        benchmark::DoNotOptimize(result.data);
    }
}

// Runs with `sink` as the preview, timing the runs and the preview's calls within them.
void RunWithPreview(benchmark::State& state, PreviewSink& sink)
{
    const cv::Mat source = BenchSource();
    TimedPreview preview(sink);
    ComposeHooks hooks = WindowHooks(ProgressBar());
    hooks.preview = &preview;
    double elapsed = 0;
    for (auto _ : state) {
        const double start = Now();
        cv::Mat result = ComposePatchwork(source, static_cast<int>(state.range(0)), hooks);
        benchmark::DoNotOptimize(result.data);
        elapsed += Now() - start;
    }
    state.counters["preview_share"] = preview.total / elapsed;
    state.counters["worst_call_ms"] = preview.worst * 1000;
}

HighguiPreview& SharedWindow()
{
    static HighguiPreview window("Resultado");  // one window for every run, as in the program
    return window;
}

void BM_WithPreview(benchmark::State& state)
{
    RunWithPreview(state, SharedWindow());
}

// The same while the user zooms and pans all the time: a step every 50 ms, in and out by
// turns, and a pan every third step, each rendered at once as the window's keys do it.
void BM_WithPreviewZooming(benchmark::State& state)
{
    HighguiPreview& window = SharedWindow();
    QTimer timer;
    int steps = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (window.window() == nullptr) {
            return;
        }
        window.Run(steps % 8 < 4 ? ViewCommand::ZoomIn : ViewCommand::ZoomOut);
        if (steps % 3 == 0) {
            window.Run(steps % 2 == 0 ? ViewCommand::PanRight : ViewCommand::PanDown);
        }
        ++steps;
    });
    timer.start(50);
    RunWithPreview(state, window);
    state.counters["zoom_steps"] = steps;
}

class Discard : public BandSink {
public:
    void BandDone(const cv::Mat&, int) override {}
};

// A window whose view is 1920 x 1080 device pixels, showing an N = 1000 run of the sample
// (100000 x 75000) or of the photograph VITRALIS_BENCH_PHOTO names, drawn once per process through the window
// as the program draws it, its bands thrown away.
HighguiPreview& LargestRunWindow()
{
    static HighguiPreview window("Resultado grande");
    static const bool shown = [] {
        ComposeHooks hooks = WindowHooks(ProgressBar());
        hooks.preview = &window;
        Discard bands;
        DrawPatchworkBands(BenchPhotoOrSource(), 1000, hooks, bands);
        QWidget* viewport = window.parts()->view->viewport();
        window.window()->resize(window.window()->size() + (QSize(1920, 1080) - viewport->size()));
        QApplication::processEvents(QEventLoop::AllEvents);
        return true;
    }();
    (void)shown;
    return window;
}

// One zoom step as the user sees it: the view rendered from the model, painted into the
// window and handed to the X server, from k - 1 to k steps of 1.25 from the whole result (the
// argument k), or to the whole result from one step in (k = 0); back again untimed. The caller
// pins it to one core.
void BM_ScreenStep(benchmark::State& state)
{
    HighguiPreview& window = LargestRunWindow();
    QWidget* viewport = window.parts()->view->viewport();
    const auto steps = static_cast<int>(state.range(0));
    window.Run(ViewCommand::Fit);
    // One step short of the zoom timed, or one step in for the step back to the whole result.
    for (int k = 0; k < (steps == 0 ? 1 : steps - 1); ++k) {
        window.Run(ViewCommand::ZoomIn);
    }
    QApplication::processEvents(QEventLoop::AllEvents);
    double scale = 0.0;
    for (auto _ : state) {
        const double start = Now();
        window.Run(steps == 0 ? ViewCommand::Fit : ViewCommand::ZoomIn);
        viewport->repaint();
        state.SetIterationTime(Now() - start);
        scale = window.navigation().scale();
        window.Run(steps == 0 ? ViewCommand::ZoomIn : ViewCommand::ZoomOut);
        QApplication::processEvents(QEventLoop::AllEvents);
    }
    state.counters["scale"] = scale;
    state.counters["view_width"] = window.navigation().view().width;
    state.counters["view_height"] = window.navigation().view().height;
}

// The preview's model kept up to date without ever being shown: how much of the preview's
// cost is keeping it and how much the window.
void BM_CanvasOnly(benchmark::State& state)
{
    PreviewCanvas canvas([](const PatchworkModel&, bool) {});
    RunWithPreview(state, canvas);
}

// A whole run in a child: peak resident memory of the process with its preview. PNG is
// written band by band, so the budget is a flat 512 MiB whatever the result's size.
void BM_AppRun(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string output = BenchScratchDirectory() + "/out.png";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> argv{self, kChildFlag, std::to_string(n), BenchSourceFile(), output};
    MeasureChildRuns(state, argv, output, 0, 512);
}

BENCHMARK(BM_NoPreview)->Name("NoPreview")->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WithPreview)
    ->Name("WithPreview")
    ->Arg(30)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WithPreview)
    ->Name("WithPreview")
    ->Arg(300)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WithPreviewZooming)
    ->Name("WithPreviewZooming")
    ->Arg(300)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ScreenStep)
    ->Name("ScreenStep")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(6)
    ->Arg(10)
    ->Arg(15)
    ->Arg(18)
    ->Arg(21)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasOnly)->Name("CanvasOnly")->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppRun)
    ->Name("AppRun/png")
    ->Arg(30)
    ->Arg(100)
    ->Arg(300)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

class ScriptedServices : public CommandServices {
public:
    ScriptedServices(int n, std::string input, std::string output, QProgressBar& bar)
        : n_(n), input_(std::move(input)), output_(std::move(output)), bar_(bar)
    {
    }
    bool RunOpenDialog(std::string& fileName) override
    {
        fileName = input_;
        return true;
    }
    bool RunSaveDialog(std::string& fileName) override
    {
        fileName = output_;
        return true;
    }
    int ReadPatchCount() override { return n_; }
    void SetProgress(int position) override { bar_.setValue(position); }
    void ShowMessage(const std::string& text, const std::string& detail) override
    {
        std::fprintf(stderr, "%s\n%s\n", text.c_str(), detail.c_str());
    }
    void DispatchEvents() override { QApplication::processEvents(QEventLoop::AllEvents); }

private:
    int n_;
    std::string input_;
    std::string output_;
    QProgressBar& bar_;
};

// The child of BM_AppRun: one run of the command with the preview, then out.
int AppRun(int argc, char** argv)
{
    QApplication app(argc, argv);
    QProgressBar bar;
    bar.setRange(0, 100);
    bar.show();
    HighguiPreview preview("Resultado");
    ScriptedServices services(std::atoi(argv[2]), argv[3], argv[4], bar);
    ProcessFileCommand command(services, &preview);
    const bool saved = command.Run() == RunOutcome::Saved;
    cv::destroyAllWindows();
    return saved ? 0 : 1;
}

}  // namespace
}  // namespace vitralis::bench

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], vitralis::bench::kChildFlag) == 0) {
        return vitralis::bench::AppRun(argc, argv);
    }
    // The real window, on a server of our own, whatever the caller's environment says.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        setenv("XDG_RUNTIME_DIR", vitralis::bench::BenchScratchDirectory().c_str(), 1);
    }
    try {
        vitralis::bench::XvfbDisplay display;
        QApplication app(argc, argv);
        const int exitCode = vitralis::bench::RunWithRatios(argc, argv,
                                                            {{"WithPreview", "NoPreview", 0},
                                                             {"CanvasOnly", "NoPreview", 0},
                                                             {"WithPreviewZooming", "WithPreview", 1.05}});
        cv::destroyAllWindows();
        return exitCode;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "preview_bench: %s\n", error.what());
        return 1;
    }
}
