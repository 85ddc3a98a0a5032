// One side of bench/load_versions.sh: loads one picture several times the way one commit's
// command loads it and prints each load's wall time in milliseconds, one a line. The same
// source is built against each tree; VITRALIS_LOAD_OLD picks the older commit's in-process
// load, whose declaration lived in app/image_files.h.
//
// Usage: load_driver MODE PICTURE LOADS [PAUSE_MS]
//   in-process  the older commit: the decode in this process (VITRALIS_LOAD_OLD only)
//   ready       this tree's window: a decode child started ahead and waiting
//   per-load    this tree's command line: one decode child started for each load
// Each load comes after an untimed pause of PAUSE_MS (default 300): a user takes longer than
// that between two loads, and it is longer than a child's start-up on an idle machine, so a
// child kept ready is waiting again by the next load.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef VITRALIS_LOAD_OLD
#include "app/image_files.h"
#else
#include "imagefiles/decode/load_image.h"
#include "imagefiles/decode/source_image_loader.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

template <typename LoadOnce>
bool TimeLoads(const std::string& picture, int loads, std::chrono::milliseconds pause, LoadOnce loadOnce)
{
    for (int k = 0; k < loads; ++k) {
        std::this_thread::sleep_for(pause);
        const Clock::time_point start = Clock::now();
        const vitralis::LoadedImage loaded = loadOnce(picture);
        const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
        // A failed load is no figure: every side must decode the whole picture.
        if (loaded.failure != vitralis::LoadedImage::Failure::None || loaded.image.empty() ||
            loaded.image.type() != CV_8UC3) {
            std::fprintf(stderr, "load_driver: %s did not load\n", picture.c_str());
            return false;
        }
        std::printf("%.3f\n", elapsed.count());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5 || std::atoi(argv[3]) < 1 || (argc == 5 && std::atoi(argv[4]) < 0)) {
        std::fprintf(stderr, "usage: load_driver in-process|ready|per-load PICTURE LOADS [PAUSE_MS]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string picture = argv[2];
    const int loads = std::atoi(argv[3]);
    const std::chrono::milliseconds pause(argc == 5 ? std::atoi(argv[4]) : 300);
    // Both commits name their one-shot load LoadSourceImage; the newer one defaults its
    // second argument.
    const auto loadOnce = [](const std::string& file) { return vitralis::LoadSourceImage(file); };
#ifdef VITRALIS_LOAD_OLD
    if (mode == "in-process") {
        return TimeLoads(picture, loads, pause, loadOnce) ? 0 : 1;
    }
#else
    if (mode == "ready") {
        vitralis::SourceImageLoader loader;
        loader.KeepChildReady();
        // The window dispatches its events while a decode runs; a no-op keeps that path.
        const auto load = [&loader](const std::string& file) { return loader.Load(file, [] {}); };
        return TimeLoads(picture, loads, pause, load) ? 0 : 1;
    }
    if (mode == "per-load") {
        return TimeLoads(picture, loads, pause, loadOnce) ? 0 : 1;
    }
#endif
    std::fprintf(stderr, "load_driver: mode %s is not built into this side\n", mode.c_str());
    return 2;
}
