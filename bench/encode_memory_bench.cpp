// The memory a save in one piece takes beside the result it saves, for every format saved that
// way, on a real photograph's patchwork at three sizes: a table, not a Google Benchmark.
//
//   encode_memory_bench [--only=EXTENSION] [PHOTO]
//
// Each case runs in a child of its own (this program with --probe), which composes the
// patchwork, resets the kernel's record of its peak resident size to what it holds then (the
// result and the libraries), saves the result through the program's own save, and reports how
// far above that mark the peak went: the converted picture, the encoder's own state and the
// encoded file held in memory before it is written.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bench/bench_source.h"
#include "bench/child_process.h"
#include "engine/compose_patchwork.h"
#include "imagefiles/save/save_image.h"

namespace {

using namespace vitralis;

constexpr const char* kDefaultPhoto = "/usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg";

// One extension per encoder of the formats saved in one piece; the table in the writers room
// gives the others (".ras", ".pic") the figures of the encoder they share.
const char* const kExtensions[] = {".webp", ".jp2", ".exr", ".sr", ".pam", ".hdr"};
const int kCounts[] = {30, 60, 120};

// A line of /proc/self/status ("VmHWM:  1234 kB"), in bytes.
std::uint64_t StatusBytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name) {
        if (name == key + ":") {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Prints "pixels need seconds bytes" to `report`.
int Probe(const std::string& extension, int count, const std::string& photo, const std::string& folder,
          const std::string& report)
{
    const cv::Mat source = cv::imread(photo, cv::IMREAD_COLOR);
    if (source.empty()) {
        std::fprintf(stderr, "cannot read %s\n", photo.c_str());
        return 2;
    }
    const cv::Mat result = ComposePatchwork(source, count);
    const std::uint64_t before = StatusBytes("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::string target = folder + "/salida" + extension;
    const auto start = std::chrono::steady_clock::now();
    SaveFailure failure = SaveFailure::None;
    if (!SaveResultImage(target, result, &failure)) {
        std::fprintf(stderr, "the save to %s failed (%d)\n", target.c_str(), static_cast<int>(failure));
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t peak = StatusBytes("VmHWM");
    std::ifstream written(target, std::ios::binary | std::ios::ate);
    std::ofstream(report) << result.total() << " " << (peak > before ? peak - before : 0) << " " << seconds
                          << " " << written.tellg() << "\n";
    std::remove(target.c_str());
    return 0;
}

struct Measured {
    double pixels = 0;
    double need = 0;
    double seconds = 0;
    double fileBytes = 0;
};

constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::string(argv[1]) == "--probe") {
        return Probe(argv[2], std::stoi(argv[3]), argv[4], argv[5], argv[6]);
    }
    std::string only;
    std::string photo = kDefaultPhoto;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--only=", 0) == 0) {
            only = argument.substr(7);
        } else {
            photo = argument;
        }
    }
    // /usr/bin/time runs the probe, so its own /proc/self/exe would not do.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string folder = bench::BenchScratchDirectory();
    const std::string report = folder + "/report";
    std::printf("%s\n\n", photo.c_str());
    std::printf("| format | N | Mpx | need, MiB | bytes a pixel | save, s | file, MiB "
                "|\n|---|---|---|---|---|---|---|\n");
    std::vector<std::string> fits;
    for (const char* extension : kExtensions) {
        if (!only.empty() && only != extension) {
            continue;
        }
        std::vector<Measured> rows;
        for (const int count : kCounts) {
            const bench::ChildRun run =
                bench::RunChild({self, "--probe", extension, std::to_string(count), photo, folder, report});
            Measured m;
            std::ifstream in(report);
            if (run.exitStatus != 0 || !(in >> m.pixels >> m.need >> m.seconds >> m.fileBytes)) {
                std::printf("| %s | %d | failed | | | | |\n", extension, count);
                continue;
            }
            std::remove(report.c_str());
            rows.push_back(m);
            std::printf("| %s | %d | %.1f | %.1f | %.2f | %.2f | %.1f |\n", extension, count, m.pixels / 1e6,
                        m.need / kMiB, m.need / m.pixels, m.seconds, m.fileBytes / kMiB);
            std::fflush(stdout);
        }
        if (rows.size() >= 2) {
            // A line over every size: the slope of the two largest (WebP's grows with the
            // size), and the fixed part that puts every measured need on or under it.
            const Measured& middle = rows[rows.size() - 2];
            const Measured& large = rows.back();
            const double slope = (large.need - middle.need) / (large.pixels - middle.pixels);
            double fixed = 0;
            for (const Measured& m : rows) {
                fixed = std::max(fixed, m.need - slope * m.pixels);
            }
            char line[160];
            std::snprintf(line, sizeof line, "| %s | %.2f | %.1f |", extension, slope, fixed / kMiB);
            fits.push_back(line);
        }
    }
    std::printf("\n| format | bytes a pixel | fixed part, MiB |\n|---|---|---|\n");
    for (const std::string& fit : fits) {
        std::printf("%s\n", fit.c_str());
    }
    return 0;
}
