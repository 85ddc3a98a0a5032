// What a load costs: the decode in the program itself, as loads were made before decoding
// moved to a child, against the child kept ready (the window) and a child started per load
// (the command line). Pictures: the shipped sample and, when VITRALIS_BENCH_PHOTO names one,
// a photograph, both as 640 x 480 PNG and JPEG.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_source.h"
#include "imagefiles/decode/load_image.h"
#include "imagefiles/decode/source_image_loader.h"
#include "imagefiles/header/image_header.h"

namespace {

const std::vector<std::string>& Pictures()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        std::vector<std::pair<std::string, cv::Mat>> sources{{"sample", vitralis::bench::BenchSource()}};
        if (const char* photo = std::getenv("VITRALIS_BENCH_PHOTO")) {
            cv::Mat picture = cv::imread(photo, cv::IMREAD_COLOR);
            if (!picture.empty()) {
                cv::resize(picture, picture, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
                sources.emplace_back("photo", picture);
            }
        }
        const std::string folder = vitralis::bench::BenchScratchDirectory();
        for (const auto& [name, image] : sources) {
            for (const char* extension : {".png", ".jpg"}) {
                const std::string file = folder + "/" + name + extension;
                cv::imwrite(file, image);
                out.push_back(file);
            }
        }
        return out;
    }();
    return names;
}

// The picture of this case; null (and the case skipped) where no photograph was named.
const std::string* PictureOf(benchmark::State& state)
{
    const std::size_t k = static_cast<std::size_t>(state.range(0));
    if (k >= Pictures().size()) {
        state.SkipWithError("no photograph: set VITRALIS_BENCH_PHOTO");
        return nullptr;
    }
    const std::string& file = Pictures()[k];
    state.SetLabel(file.substr(file.find_last_of('/') + 1));
    return &file;
}

// The load as it was: the header read, then the decoder in the program's own process.
void BM_LoadInProcess(benchmark::State& state)
{
    const std::string* picture = PictureOf(state);
    if (picture == nullptr) {
        return;
    }
    const std::string& file = *picture;
    for (auto _ : state) {
        const vitralis::ImageHeader header = vitralis::ReadImageHeader(file);
        benchmark::DoNotOptimize(header);
        cv::Mat image = cv::imread(file, cv::IMREAD_COLOR);
        benchmark::DoNotOptimize(image.data);
    }
}

// The window: a child is waiting when the user picks a picture; between two loads the user
// takes far longer than the next child needs to start.
void BM_LoadChildReady(benchmark::State& state)
{
    const std::string* picture = PictureOf(state);
    if (picture == nullptr) {
        return;
    }
    const std::string& file = *picture;
    vitralis::SourceImageLoader loader;
    loader.KeepChildReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto _ : state) {
        vitralis::LoadedImage loaded = loader.Load(file, {});
        benchmark::DoNotOptimize(loaded.image.data);
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        state.ResumeTiming();
    }
}

// The command line: one child started for its one load.
void BM_LoadChildStartedPerLoad(benchmark::State& state)
{
    const std::string* picture = PictureOf(state);
    if (picture == nullptr) {
        return;
    }
    const std::string& file = *picture;
    for (auto _ : state) {
        vitralis::LoadedImage loaded = vitralis::LoadSourceImage(file);
        benchmark::DoNotOptimize(loaded.image.data);
    }
}

void AllPictures(benchmark::internal::Benchmark* b)
{
    // Pictures() is not called here: registration runs before the benchmark's statics exist.
    for (int k = 0; k < 4; ++k) {
        b->Arg(k);
    }
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_LoadInProcess)->Apply(AllPictures);
BENCHMARK(BM_LoadChildReady)->Apply(AllPictures)->Iterations(10);
BENCHMARK(BM_LoadChildStartedPerLoad)->Apply(AllPictures)->Iterations(10);

BENCHMARK_MAIN();
