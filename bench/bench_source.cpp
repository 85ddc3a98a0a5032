/*
 * Supplies the benchmarks' input picture and scratch space. BenchSource prefers the sample file
 * and falls back to noise that is the same on every run; BenchSourceFile writes it once inside a
 * scratch directory. Every directory made comes from mkdtemp and is recorded in one function-local
 * ScratchDirectories, whose destructor removes them all when the process ends.
 */
#include "bench/bench_source.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace vitralis::bench {

namespace {

class ScratchDirectories {
public:
    ~ScratchDirectories()
    {
        for (const std::string& directory : made_) {
            // The error_code overload keeps a failed removal from throwing out of a destructor.
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        }
    }
    std::string Make()
    {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::string pattern = (base / "vitralis-bench-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated
        // copy of the pattern.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary directory");
        }
        made_.emplace_back(name.data());
        return made_.back();
    }

private:
    std::vector<std::string> made_;
};

ScratchDirectories& Scratch()
{
    static ScratchDirectories directories;
    return directories;
}

}  // namespace

cv::Mat BenchSource()
{
    cv::Mat sample = cv::imread(VITRALIS_SAMPLE_PICTURE, cv::IMREAD_COLOR);
    // Only a sample of exactly 640 x 480 is taken, the size the other benches compute their
    // geometry for.
    if (sample.cols == 640 && sample.rows == 480) {
        return sample;
    }
    cv::Mat noise(480, 640, CV_8UC3);
    // A fixed seed gives the same noise, and so the same input to every timing, in every run.
    cv::RNG rng(4);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(9, 9), 0);
    return noise;
}

cv::Mat BenchPhotoOrSource()
{
    const char* photo = std::getenv("VITRALIS_BENCH_PHOTO");
    if (photo == nullptr || *photo == '\0') {
        return BenchSource();
    }
    cv::Mat picture = cv::imread(photo, cv::IMREAD_COLOR);
    if (picture.empty()) {
        throw std::runtime_error(std::string("cannot read ") + photo);
    }
    return picture;
}

const std::string& BenchSourceFile()
{
    // Initialised on the first call only; if writing throws, the static stays uninitialised and
    // the next call tries again in a fresh directory.
    static const std::string file = [] {
        const std::string name = BenchScratchDirectory() + "/source.png";
        if (!cv::imwrite(name, BenchSource())) {
            throw std::runtime_error("cannot write " + name);
        }
        return name;
    }();
    return file;
}

std::string BenchScratchDirectory()
{
    return Scratch().Make();
}

}  // namespace vitralis::bench
