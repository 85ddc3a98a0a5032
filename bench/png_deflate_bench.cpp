// How PNG's deflate should be done for patchworks of photographs: today's OpenCV settings
// against libpng with zlib's default strategy and against igzip at its levels, on the same
// patchworks, with uncompressed BMP as the floor every save pays (composing, writing bytes).
// Prints one table: median times of interleaved repetitions, file sizes, and the ratios to
// today's settings of the file size and of the PNG part (PNG time minus BMP time).
//
// Usage: png_deflate_bench [--repetitions=R] [PHOTO...]   (N = 30, 60, 100 on every photo)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bench/bench_source.h"
#include "bench/ratio_reporter.h"
#include "engine/compose_patchwork.h"
#include "imagefiles/writers/bmp_band_writer.h"
#include "imagefiles/writers/png_band_writer.h"

namespace vitralis::bench {
namespace {

// Photographs from Debian's lomiri-wallpapers-16.04 (scripts/bench.sh installs it): foliage,
// mountains, a meadow of seed heads, a sunset.
const char* const kDefaultPhotos[] = {
    "/usr/share/backgrounds/Dragonfly_by_Bolly.jpg",
    "/usr/share/backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg",
    "/usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg",
    "/usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg",
    "/usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg",
};
// Each count is both the patch count and, in main, the divisor for the band height: a 3000-row
// result at N = 30 is written in bands of 100 rows.
const int kCounts[] = {30, 60, 100};

// Writes `image` to a new file `name` in bands of `bandRows`, as a streamed run does.
bool WriteWithBands(BandWriter& writer, const cv::Mat& image, int bandRows)
{
    // The last band is cut short by std::min: with 250 rows and bands of 100 the bands are rows
    // 0-99, 100-199 and 200-249. The first refused band ends the write without Finish.
    for (int top = 0; top < image.rows; top += bandRows) {
        if (!writer.WriteBand(image.rowRange(top, std::min(image.rows, top + bandRows)))) {
            return false;
        }
    }
    return writer.Finish();
}

int CreateFile(const std::string& name)
{
    // O_TRUNC empties whatever the same scratch name held before; the mode only applies when the
    // file is created.
    return open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
}

// The floor every save pays: the same banded path as SaveIgzip with no compression, so main
// subtracts its median time from the others' to get the PNG part.
bool SaveBmp(const std::string& name, const cv::Mat& image, int bandRows)
{
    const int fd = CreateFile(name);
    BmpBandWriter writer(fd, image.cols, image.rows, image.channels());
    const bool written = WriteWithBands(writer, image, bandRows);
    // The descriptor is closed whether or not the write succeeded.
    close(fd);
    return written;
}

bool SaveIgzip(const std::string& name, const cv::Mat& image, int bandRows, int level)
{
    const int fd = CreateFile(name);
    PngBandWriter writer(fd, image.cols, image.rows, image.channels(), 1,
                         level);  // one core: the codecs side by side
    const bool written = WriteWithBands(writer, image, bandRows);
    close(fd);
    return written;
}

// libpng row by row, Sub filter, zlib level 1 with its default strategy.
bool SaveLibpng(const std::string& name, const cv::Mat& image)
{
    // Opened through stdio because png_init_io writes through a FILE*.
    FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // With no error callbacks given, libpng reports a failure by a longjmp to the setjmp below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool written = false;
    // setjmp gives 0 on the way in; a libpng failure inside the block comes back here with a
    // non-zero value, so written stays false and the cleanup below still runs.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // Only Sub is allowed, so libpng does not try the other filters on each row.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_level(png, 1);
        png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
        png_write_info(png, info);
        // OpenCV keeps pixels as BGR; this makes libpng swap them to RGB as it writes, so each row
        // pointer is passed unconverted.
        png_set_bgr(png);
        for (int y = 0; y < image.rows; ++y) {
            png_write_row(png, image.ptr(y));
        }
        png_write_end(png, info);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    // fclose flushes the buffered bytes, so its failure also fails the save.
    return std::fclose(file) == 0 && written;
}

// One way of saving. The name heads its table columns and keys the times and sizes maps, the
// extension names the scratch file, and save gets the file name, the result and the band height,
// which only the banded writers use.
struct Candidate {
    std::string name;
    std::string extension;
    std::function<bool(const std::string&, const cv::Mat&, int)> save;
};

// main looks up "bmp", "opencv" and "igzip-" plus the default level by name, so those names must
// stay as built here; the vector's order sets the column order and the rotation in main.
std::vector<Candidate> Candidates()
{
    std::vector<Candidate> candidates = {
        {"bmp", ".bmp", SaveBmp},
        {"opencv", ".png", [](const std::string& n, const cv::Mat& m, int) { return cv::imwrite(n, m); }},
        {"libpng-z1", ".png", [](const std::string& n, const cv::Mat& m, int) { return SaveLibpng(n, m); }},
    };
    for (int level = 0; level <= 3; ++level) {
        candidates.push_back({"igzip-" + std::to_string(level), ".png",
                              [level](const std::string& n, const cv::Mat& m, int rows) {
                                  return SaveIgzip(n, m, rows, level);
                              }});
    }
    return candidates;
}

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace
}  // namespace vitralis::bench

int main(int argc, char** argv)
{
    using namespace vitralis;
    using namespace vitralis::bench;
    int repetitions = 3;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--repetitions=", 0) == 0) {
            // The 14 characters skipped are "--repetitions="; values below 1 become 1, and a
            // non-number makes std::stoi throw.
            repetitions = std::max(1, std::stoi(argument.substr(14)));
        } else if (argument.rfind("--", 0) != 0) {
            photos.push_back(argument);
        }
    }
    if (photos.empty()) {
        photos.assign(std::begin(kDefaultPhotos), std::end(kDefaultPhotos));
    }
    const std::vector<Candidate> candidates = Candidates();
    const std::string scratch = BenchScratchDirectory();
    std::printf("| photo | N | raw MiB |");
    for (const Candidate& c : candidates) {
        std::printf(" %s s | %s MiB |", c.name.c_str(), c.name.c_str());
    }
    std::printf(" size / opencv, PNG part / opencv |\n");
    bool allMet = true;
    for (const std::string& photo : photos) {
        const cv::Mat source = cv::imread(photo, cv::IMREAD_COLOR);
        if (source.empty()) {
            std::printf("(%s cannot be read: skipped)\n", photo.c_str());
            continue;
        }
        for (const int count : kCounts) {
            const cv::Mat result = ComposePatchwork(source, count);
            // The band height a streamed run of N patches would use.
            const int bandRows = result.rows / count;
            std::map<std::string, std::vector<double>> times;
            std::map<std::string, double> sizes;
            for (int repetition = 0; repetition < repetitions; ++repetition) {
                // A different order every repetition, so that a slow spell of the machine is shared.
                std::vector<std::size_t> order(candidates.size());
                // Each repetition rotates the start by one: with the seven candidates, repetition
                // 0 runs 0..6 and repetition 1 runs 1..6 then 0, so no candidate always runs
                // first.
                for (std::size_t i = 0; i < order.size(); ++i) {
                    order[i] = (i + static_cast<std::size_t>(repetition)) % order.size();
                }
                for (const std::size_t i : order) {
                    const Candidate& c = candidates[i];
                    // One scratch name per extension, removed after every save, so each write
                    // starts from no file.
                    const std::string name = scratch + "/out" + c.extension;
                    bool saved = false;
                    // The time covers opening, writing and closing the file, not only encoding.
                    times[c.name].push_back(Seconds([&] { saved = c.save(name, result, bandRows); }));
                    if (!saved) {
                        std::fprintf(stderr, "%s failed on %s\n", c.name.c_str(), photo.c_str());
                        return 1;
                    }
                    // Overwritten each repetition; the last repetition's size is the one printed.
                    sizes[c.name] = static_cast<double>(std::filesystem::file_size(name)) / (1 << 20);
                    // Each PNG is decoded once, in the first repetition, and must equal the result
                    // in size and in every channel value, else the run stops with 1.
                    if (c.extension == ".png" && repetition == 0) {
                        const cv::Mat decoded = cv::imread(name, cv::IMREAD_UNCHANGED);
                        if (decoded.size() != result.size() || cv::norm(decoded, result, cv::NORM_INF) != 0) {
                            std::fprintf(stderr, "%s wrote other pixels\n", c.name.c_str());
                            return 1;
                        }
                    }
                    std::filesystem::remove(name);
                }
            }
            const double raw = static_cast<double>(result.total() * result.elemSize()) / (1 << 20);
            std::printf("| %s | %d | %.0f |", std::filesystem::path(photo).stem().c_str(), count, raw);
            for (const Candidate& c : candidates) {
                std::printf(" %.3f | %.1f |", Median(times[c.name]), sizes[c.name]);
            }
            const double bmp = Median(times["bmp"]);
            const double basePart = Median(times["opencv"]) - bmp;
            const std::string chosen = "igzip-" + std::to_string(PngBandWriter::kDefaultLevel);
            const double sizeRatio = sizes[chosen] / sizes["opencv"];
            // With opencv at 1.0 s, bmp at 0.2 s and the chosen level at 0.5 s, the part ratio is
            // (0.5 - 0.2) / (1.0 - 0.2) = 0.375.
            const double partRatio = (Median(times[chosen]) - bmp) / basePart;
            // Met only if both ratios are at most 0.5 for every photo and every N.
            allMet = allMet && sizeRatio <= 0.5 && partRatio <= 0.5;
            std::printf(" %.2f, %.2f |\n", sizeRatio, partRatio);
            std::fflush(stdout);
        }
    }
    std::printf("\n%s (igzip-%d: size and PNG part at most 0.5 of opencv's on every photo)\n",
                allMet ? "met" : "NOT MET", PngBandWriter::kDefaultLevel);
    // Returns 0 whether the target was met or not; only a failed save or other pixels give 1.
    return 0;
}
