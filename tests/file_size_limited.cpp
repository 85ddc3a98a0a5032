// A test helper: one save, band writer or whole run under a file-size limit, which stands for a
// disk that fills up. A process of its own, so that the limit binds nothing else; the tests
// start it with posix_spawn. It prints what it saw, one "what: value" line each.
//
//   file_size_limited LIMIT save TARGET WIDTH HEIGHT
//   file_size_limited LIMIT bands TARGET WIDTH HEIGHT BAND_ROWS
//   file_size_limited LIMIT command INPUT TARGET PATCHES
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "command/messages.h"
#include "command/process_file_command.h"
#include "engine/compose_patchwork.h"
#include "imagefiles/save/save_image.h"
#include "imagefiles/writers/make_band_writer.h"
#include "tests/scripted_services.h"

namespace {

using namespace vitralis;

const char* YesNo(bool value)
{
    return value ? "yes" : "no";
}

// Noise: no format can squeeze it below the limit.
cv::Mat Noise(int width, int height)
{
    cv::Mat image(height, width, CV_8UC3);
    cv::randu(image, 0, 256);
    return image;
}

int Save(const std::string& target, int width, int height)
{
    SaveFailure failure = SaveFailure::None;
    const bool saved = SaveResultImage(target, Noise(width, height), &failure);
    std::cout << "saved: " << YesNo(saved) << "\n"
              << "told as a full disk: " << YesNo(failure == SaveFailure::DiskFull) << "\n";
    return 0;
}

int Bands(const std::string& target, int width, int height, int bandRows)
{
    const cv::Mat image = Noise(width, height);
    const int fd = open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror(target.c_str());
        return 2;
    }
    const std::unique_ptr<BandWriter> writer =
        MakeBandWriter(OutputFormatOfFile(target), fd, width, height, image.type());
    bool written = writer != nullptr;
    for (int top = 0; written && top < height; top += bandRows) {
        written = writer->WriteBand(image.rowRange(top, std::min(height, top + bandRows)));
    }
    written = written && writer->Finish();
    close(fd);
    std::cout << "written: " << YesNo(written) << "\n";
    return 0;
}

// Whether a temporary file of the save to `target` is beside it.
bool TemporaryBeside(const std::filesystem::path& target)
{
    const std::string prefix = "." + target.filename().string() + "-";
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

int Command(const std::string& input, const std::string& target, int n)
{
    testing::ScriptedServices services;
    services.openAnswer = input;
    services.saveAnswer = target;
    services.patchCount = n;
    testing::LoggingPreview preview(services.log);
    preview.keepFinished = true;
    bool temporaryAtLastDispatch = true;
    services.onDispatch = [&] { temporaryAtLastDispatch = TemporaryBeside(target); };
    ProcessFileCommand command(services, &preview);
    const RunOutcome outcome = command.Run();

    const std::string writeMessage = std::string("message ") + messages::kCannotWrite;
    const cv::Mat expected = ComposePatchwork(cv::imread(input, cv::IMREAD_COLOR), n);
    std::cout << "write failed: " << YesNo(outcome == RunOutcome::WriteFailed) << "\n"
              << "progress: " << services.progress << "\n"
              << "write messages: " << std::count(services.log.begin(), services.log.end(), writeMessage)
              << "\n"
              << "patches previewed: " << preview.patches << "\n"
              << "preview finished: "
              << YesNo(preview.finished.size() == expected.size() &&
                       cv::norm(preview.finished, expected, cv::NORM_INF) == 0)
              << "\n"
              << "temporary file at the last dispatch: " << YesNo(temporaryAtLastDispatch) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "uso: %s LIMIT save|bands|command ...\n", argv[0]);
        return 2;
    }
    // A write past the limit then fails with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{std::stoul(argv[1]), RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::perror("setrlimit");
        return 2;
    }
    const std::string what = argv[2];
    if (what == "save" && argc == 6) {
        return Save(argv[3], std::stoi(argv[4]), std::stoi(argv[5]));
    }
    if (what == "bands" && argc == 7) {
        return Bands(argv[3], std::stoi(argv[4]), std::stoi(argv[5]), std::stoi(argv[6]));
    }
    if (what == "command" && argc == 6) {
        return Command(argv[3], argv[4], std::stoi(argv[5]));
    }
    std::fprintf(stderr, "%s: argumentos no válidos\n", argv[0]);
    return 2;
}
