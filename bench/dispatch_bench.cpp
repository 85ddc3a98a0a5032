// What the window's dispatch after every patch costs when nothing is pending, on the real
// main window under a private X server: a plain dispatch of every event, as the window made
// it after every patch, against the paced one it makes now.
#include <QApplication>

#include <benchmark/benchmark.h>

#include "app/Unit1.h"
#include "app/form_services.h"
#include "bench/ratio_reporter.h"
#include "bench/xvfb_display.h"

namespace vitralis::bench {
namespace {

TForm1* form = nullptr;

void EmptyDispatch(benchmark::State& state)
{
    for (auto _ : state) {
        QApplication::processEvents(QEventLoop::AllEvents);
    }
}
BENCHMARK(EmptyDispatch);

void PacedDispatch(benchmark::State& state)
{
    FormServices services(*form);
    for (auto _ : state) {
        services.DispatchPatchEvents();
    }
}
BENCHMARK(PacedDispatch);

}  // namespace
}  // namespace vitralis::bench

int main(int argc, char** argv)
{
    vitralis::bench::XvfbDisplay display;
    QApplication app(argc, argv);
    TForm1 window(nullptr);
    window.show();
    // Mapped and painted once, so that what is measured is an empty dispatch.
    for (int k = 0; k < 100; ++k) {
        QApplication::processEvents(QEventLoop::AllEvents);
    }
    vitralis::bench::form = &window;
    return vitralis::bench::RunWithRatios(argc, argv, {{"PacedDispatch", "EmptyDispatch", 0}});
}
