// Bad, hostile and unusual files on both sides of the process-file command.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "command/messages.h"
#include "command/process_file_command.h"
#include "imagefiles/decode/decode_child.h"
#include "imagefiles/decode/source_image_loader.h"
#include "imagefiles/header/image_header.h"
#include "imagefiles/readers/decode_image.h"
#include "imagefiles/readers/jpeg_reader.h"
#include "imagefiles/save/save_image.h"
#include "imagefiles/writers/format_limits.h"
#include "tests/bad_files.h"
#include "tests/jpeg_files.h"
#include "tests/run_program.h"
#include "tests/scripted_services.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::TempDir;

TEST(BadInputTest, EveryInputFileThroughTheCommand)
{
    TempDir dir;
    for (const testing::InputCase& input : testing::MakeInputCases(dir)) {
        SCOPED_TRACE(input.name);
        if (!input.meaningfulForRoot && testing::RunningAsRoot()) {
            continue;  // root reads any file; the other rows still run
        }
        testing::ScriptedServices services;
        services.openAnswer = input.path;
        services.saveAnswer = dir / ("resultado de " + input.name + ".png");
        services.patchCount = 3;
        ProcessFileCommand command(services);
        const RunOutcome outcome = command.Run();
        if (input.message != nullptr) {
            EXPECT_NE(outcome, RunOutcome::Saved);
            EXPECT_EQ(services.log,
                      (std::vector<std::string>{"open", std::string("message ") + input.message}));
            if (!input.detailStart.empty()) {
                ASSERT_EQ(services.details.size(), 1u);
                EXPECT_EQ(services.details[0].rfind(input.detailStart, 0), 0u) << services.details[0];
            }
            EXPECT_FALSE(testing::Exists(*services.saveAnswer));
            continue;
        }
        ASSERT_EQ(outcome, RunOutcome::Saved);
        // The patchwork is made from what the decoder's colour mode gives.
        const cv::Mat decoded =
            input.expected.empty() ? cv::imread(input.path, cv::IMREAD_COLOR) : input.expected;
        ASSERT_EQ(decoded.size(), input.decodedSize);
        const cv::Mat saved = cv::imread(*services.saveAnswer, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(saved.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(saved, ComposePatchwork(decoded, 3), cv::NORM_INF), 0);
    }
}

TEST(BadInputTest, DeclaredSizeMustFitInMemoryAndUnderTheDecoderCap)
{
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    const struct {
        std::int64_t width, height;
        std::uint64_t available, cap;
        bool fits;
    } cases[] = {
        {100000, 100000, 1024 * kGiB, kGiB, false},  // over the cap whatever the memory
        {30000, 30000, 2 * kGiB, kGiB, false},       // 2.5 GiB decoded, 2 GiB free
        {30000, 30000, 3 * kGiB, kGiB, true},
        {32768, 32768, 1024 * kGiB, kGiB, true},  // exactly the cap
        {32768, 32769, 1024 * kGiB, kGiB, false},
        {4294967295LL, 4294967295LL, UINT64_MAX, UINT64_MAX, false},  // no overflow past 64 bits
        {0, 0, 0, 0, true},                                           // nothing declared: left to the decoder
        {1, 1, 3, kGiB, true},
        {1, 1, 2, kGiB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(DecodedImageFits(c.width, c.height, c.available, c.cap), c.fits);
    }
}

// The decode step hands over three 8-bit channels whatever the decoder returned.
TEST(BadInputTest, DecodedPicturesAreAlwaysThreeChannelBgr)
{
    TempDir dir;
    float samples[6] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.1f};
    const struct {
        const char* name;
        std::string bytes;
        cv::Size size;
    } cases[] = {
        {"PFM grey",
         std::string("Pf\n3 2\n-1\n") + std::string(reinterpret_cast<const char*>(samples), 24),
         {3, 2}},
        {"PNG grey",
         [] {
             std::vector<uchar> png;
             cv::imencode(".png", testing::TestPicture(5, 4, CV_8UC1), png);
             return std::string(png.begin(), png.end());
         }(),
         {5, 4}},
        {"PNG with alpha",
         [] {
             std::vector<uchar> png;
             cv::imencode(".png", testing::TestPicture(5, 4, CV_8UC4), png);
             return std::string(png.begin(), png.end());
         }(),
         {5, 4}},
        {"JPEG grey",
         [] {
             std::vector<uchar> jpeg;
             cv::imencode(".jpg", testing::TestPicture(5, 4, CV_8UC1), jpeg);
             return std::string(jpeg.begin(), jpeg.end());
         }(),
         {5, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WriteBytes(dir / "imagen", c.bytes);
        const LoadedImage loaded = DecodeImageFile(dir / "imagen");
        EXPECT_EQ(loaded.failure, LoadedImage::Failure::None);
        EXPECT_EQ(loaded.image.type(), CV_8UC3);
        EXPECT_EQ(loaded.image.size(), c.size);
    }
}

// The header reader stops at the frame header, so a JPEG cut short anywhere after it is the
// decoder's to refuse: inside a segment or a scan, cleanly between two scans (a progressive
// refinement or a component's scan missing), or with an end marker put back after Huffman-coded
// data that ends early. Arithmetic-coded data reads as zeros once it runs out, with no warning,
// so such a file without its end marker is refused whole.
TEST(BadInputTest, JpegCutShortIsRefusedByTheDecoder)
{
    TempDir dir;
    const cv::Mat noise = testing::NoiseImage(64, 64);
    const auto encoded = [&noise](bool progressive) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", noise, bytes, {cv::IMWRITE_JPEG_PROGRESSIVE, progressive ? 1 : 0});
        return std::string(bytes.begin(), bytes.end());
    };
    using testing::JpegScans;
    const struct {
        const char* name;
        std::string whole;
        bool arithmetic;
    } encodings[] = {
        {"baseline", encoded(false), false},
        {"progressive", encoded(true), false},
        {"a scan for each component", testing::LibjpegFile(noise, JpegScans::OneAComponent, false), false},
        {"arithmetic-coded", testing::LibjpegFile(noise, JpegScans::One, true), true},
        {"arithmetic-coded progressive", testing::LibjpegFile(noise, JpegScans::Progressive, true), true},
    };
    for (const auto& encoding : encodings) {
        SCOPED_TRACE(encoding.name);
        const std::string& whole = encoding.whole;
        testing::WriteBytes(dir / "entera.jpg", whole);
        EXPECT_EQ(DecodeImageFile(dir / "entera.jpg").failure, LoadedImage::Failure::None);

        std::size_t frame = 0;
        while (frame + 1 < whole.size() &&
               (whole[frame] != '\xFF' ||
                std::string("\xC0\xC1\xC2\xC9\xCA").find(whole[frame + 1]) == std::string::npos)) {
            ++frame;
        }
        ASSERT_LT(frame + 1, whole.size()) << "no frame header";
        std::vector<std::pair<std::string, std::string>> cuts;
        if (encoding.arithmetic) {
            cuts.push_back({"without the end marker", whole.substr(0, whole.size() - 2)});
        } else {
            cuts.push_back({"half, an end marker put back", whole.substr(0, whole.size() / 2) + "\xFF\xD9"});
        }
        for (std::size_t at = frame + 2; at + 2 < whole.size(); ++at) {
            const auto next = static_cast<unsigned char>(whole[at + 1]);
            const bool marker = whole[at] == '\xFF' && next != 0x00 && next != 0xFF && (next & 0xF8) != 0xD0;
            if (marker || (at - frame) % 97 == 0) {
                cuts.push_back({std::string(marker ? "before a marker at " : "at ") + std::to_string(at),
                                whole.substr(0, at)});
            }
        }
        for (const auto& [name, cut] : cuts) {
            SCOPED_TRACE(name);
            testing::WriteBytes(dir / "cortada.jpg", cut);
            EXPECT_EQ(DecodeImageFile(dir / "cortada.jpg").failure, LoadedImage::Failure::Unreadable);
        }
    }
}

// What a multi-scan file's scans cost the decoder is bounded by the time they take, not by the
// file's size: scans of end-of-band runs, a few bytes each for every block, are read while they
// are cheap and refused only past what a load may take.
TEST(BadInputTest, JpegScansCostingMoreThanALoadMayTakeAreRefused)
{
    const auto encoded = [](const cv::Mat& picture) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
        return std::string(bytes.begin(), bytes.end());
    };
    const struct {
        const char* name;
        std::string bytes;
        bool decoded;
    } cases[] = {
        {"the encoder's own scans over a flat 4000 x 3000 colour picture",
         encoded(cv::Mat(3000, 4000, CV_8UC3, cv::Scalar(40, 120, 200))), true},
        {"DC and 20 AC scans over 4096 x 4096", testing::ProgressiveScansJpeg(4096, 4096, true, 20, false),
         true},
        {"20 AC scans over 4096 x 4096 and no DC",
         testing::ProgressiveScansJpeg(4096, 4096, false, 20, false), true},
        {"499 AC scans over 16384 x 16384", testing::ProgressiveScansJpeg(16384, 16384, false, 499, false),
         false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WriteBytes(dir / "imagen.jpg", c.bytes);
        const cv::Mat image = ReadJpegFile(dir / "imagen.jpg");
        EXPECT_EQ(image.empty(), !c.decoded);
    }
}

// A child that never answers is killed at its time limit, and the window was served meanwhile;
// one that cannot be started fails the load at once.
TEST(BadInputTest, DecodeChildThatHangsOrCannotStartFailsTheLoad)
{
    TempDir dir;
    testing::WritePicture(dir / "imagen.png", testing::TestPicture(8, 8));
    const int file = open((dir / "imagen.png").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);

    // Never reads its socket, whatever its arguments.
    testing::WriteBytes(dir / "cuelga", "#!/bin/sh\nexec sleep 60\n");
    ASSERT_EQ(chmod((dir / "cuelga").c_str(), 0700), 0);
    DecodeChild hanging(dir / "cuelga");
    ASSERT_TRUE(hanging.running());
    hanging.headerTimeLimit = std::chrono::milliseconds(300);
    int dispatches = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hanging.Decode(file, [&dispatches] { ++dispatches; }).failure,
              LoadedImage::Failure::Unreadable);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.3);
    EXPECT_LT(seconds, 3.0);
    EXPECT_GE(dispatches, 5);
    EXPECT_FALSE(hanging.running());

    DecodeChild missing(dir / "no-existe");
    EXPECT_FALSE(missing.running());
    EXPECT_EQ(missing.Decode(file, {}).failure, LoadedImage::Failure::Unreadable);

    DecodeChild real(DecodeChildProgram());
    const LoadedImage loaded = real.Decode(file, {});
    EXPECT_EQ(loaded.failure, LoadedImage::Failure::None);
    EXPECT_EQ(cv::norm(loaded.image, cv::imread(dir / "imagen.png"), cv::NORM_INF), 0);
    close(file);
}

// The window keeps a child waiting; one killed meanwhile (from outside, or by the out-of-memory
// killer) is noticed before it is handed a file: the load succeeds and the dead child is reaped.
TEST(BadInputTest, SpareDecodeChildThatDiedIsReplacedAndReaped)
{
    TempDir dir;
    testing::WritePicture(dir / "imagen.png", testing::TestPicture(8, 8));
    const cv::Mat expected = cv::imread(dir / "imagen.png");
    SourceImageLoader loader;
    loader.KeepChildReady();
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        const pid_t spare = loader.ReadyChildPid();
        ASSERT_GT(spare, 0);
        ASSERT_EQ(kill(spare, SIGKILL), 0);
        siginfo_t ended{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(spare), &ended, WEXITED | WNOWAIT), 0);  // left a zombie
        const LoadedImage loaded = loader.Load(dir / "imagen.png", {});
        ASSERT_EQ(loaded.failure, LoadedImage::Failure::None);
        EXPECT_EQ(cv::norm(loaded.image, expected, cv::NORM_INF), 0);
        errno = 0;
        EXPECT_EQ(waitpid(spare, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        EXPECT_NE(loader.ReadyChildPid(), spare);
    }
}

// The soft limit of `resource` ("Max cpu time", ...) in /proc/<pid>/limits; 0 when unlimited,
// -1 when not found.
long long SoftLimit(pid_t pid, const std::string& resource)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind(resource, 0) == 0) {
            const std::string soft = line.substr(26, line.find(' ', 26) - 26);
            return soft == "unlimited" ? 0 : std::stoll(soft);
        }
    }
    return -1;
}

long long BytesRead(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

// A file whose header read walks gigabytes (a scan through a 6 GiB hole): by the time the child
// has read far into it, it runs under a CPU limit of seconds and an address-space limit far
// below the machine's, and the load fails.
TEST(BadInputTest, DecodeChildReadsTheFileOnlyUnderLimits)
{
    TempDir dir;
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", testing::TestPicture(64, 48), jpeg);
    testing::WriteBytes(dir / "hueco.jpg", std::string(jpeg.begin(), jpeg.end() - 2));
    const int fd = open((dir / "hueco.jpg").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "\xFF\xD9", 2, (off_t{6} << 30) - 2), 2);
    close(fd);

    SourceImageLoader loader;
    loader.KeepChildReady();
    const pid_t child = loader.ReadyChildPid();
    ASSERT_GT(child, 0);
    long long cpuLimit = -1;
    long long addressSpaceLimit = -1;
    const LoadedImage loaded = loader.Load(dir / "hueco.jpg", [&] {
        if (cpuLimit < 0 && BytesRead(child) > (64LL << 20)) {
            cpuLimit = SoftLimit(child, "Max cpu time");
            addressSpaceLimit = SoftLimit(child, "Max address space");
        }
    });
    EXPECT_EQ(loaded.failure, LoadedImage::Failure::Unreadable);
    EXPECT_GT(cpuLimit, 0);
    EXPECT_LE(cpuLimit, 10);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_GT(addressSpaceLimit, 0);
    EXPECT_LT(addressSpaceLimit, 1LL << 30);
#endif
}

TEST(BadInputTest, FormatLimitsBySize)
{
    const struct {
        const char* extension;
        std::int64_t width, height;
        int channels;
        bool fits;
    } cases[] = {
        {".jpg", 65500, 65500, 3, true},
        {".jpg", 65501, 10, 3, false},
        {".JPEG", 10, 65501, 3, false},
        {".webp", 16383, 16383, 3, true},
        {".webp", 16384, 10, 3, false},
        {".WebP", 10, 16384, 3, false},
        // Rows of 300 000 bytes: 14 316 of them plus the header stay under 4 GiB, 14 317 do not.
        {".bmp", 100000, 14316, 3, true},
        {".bmp", 100000, 14317, 3, false},
        {".dib", 100000, 14317, 3, false},
        {".bmp", 65536, 65535, 1, true},  // 4 GiB - 64 KiB + header and palette
        {".png", 100000, 100000, 3, true},
        {".tif", 100000, 100000, 3, true},
        {".ppm", 100000, 100000, 3, true},  // written band by band: no encoder's count
        {".pfm", 100000, 100000, 3, true},
        // Sun raster's length field: rows padded to even bytes, 4 GiB at most.
        {".sr", 100000, 14316, 3, true},
        {".ras", 100000, 14317, 3, false},
        {".sr", 33333, 42949, 3, true},
        {".sr", 33333, 42950, 3, false},  // 99 999-byte rows would fit; padded ones do not
        // What the PAM encoder reserves in memory: the rows and 256 bytes, under 2 GiB.
        {".pam", 100000, 7158, 3, true},
        {".pam", 100000, 7159, 3, false},
        // Radiance's pixel count.
        {".hdr", 46340, 46340, 3, true},
        {".pic", 46341, 46341, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        EXPECT_EQ(FormatCanHold(OutputFormatOf(c.extension), c.width, c.height, c.channels), c.fits);
    }
}

// A failed save changes nothing in the target's folder: no new file, no temporary file, and
// an existing file at the target keeps its contents.
struct SaveFailure {
    const char* name;
    std::string target;
    cv::Mat image;
    bool meaningfulForRoot = true;
};

TEST(BadInputTest, FailedSavesLeaveEverythingAsItWas)
{
    TempDir dir;
    const cv::Mat small = testing::TestPicture(30, 20);
    testing::WriteBytes(dir / "archivo.txt", "un archivo, no una carpeta");
    mkdir((dir / "carpeta.png").c_str(), 0755);
    mkdir((dir / "cerrada").c_str(), 0555);
    for (const char* existing :
         {"sin-extension", "salida.xyz", "solo-lectura.png", "ancha.jpg", "ancha.webp"}) {
        testing::WriteBytes(dir / existing, std::string("contenido anterior de ") + existing);
    }
    chmod((dir / "solo-lectura.png").c_str(), 0444);

    const std::vector<SaveFailure> cases = {
        {"folder that does not exist", dir / "no-existe/salida.png", small},
        {"parent is a regular file", dir / "archivo.txt/salida.png", small},
        {"folder without write permission", dir / "cerrada/salida.png", small, false},
        {"name without extension", dir / "sin-extension", small},
        {"unknown extension", dir / "salida.xyz", small},
        {"target is a folder", dir / "carpeta.png", small},
        {"read-only existing file", dir / "solo-lectura.png", small, false},
        {"JPEG wider than 65 500 px", dir / "ancha.jpg", cv::Mat(1, 65501, CV_8UC3, cv::Scalar(1, 2, 3))},
        {"WebP wider than 16 383 px", dir / "ancha.webp", cv::Mat(1, 16384, CV_8UC3, cv::Scalar(1, 2, 3))},
        {"empty image", dir / "vacia.png", cv::Mat()},
    };
    for (const SaveFailure& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.meaningfulForRoot && testing::RunningAsRoot()) {
            continue;  // root writes anywhere; the parent-is-a-file row fails for root too
        }
        const std::vector<std::string> before = dir.Names();
        const std::string contents = testing::ReadBytes(c.target);
        EXPECT_FALSE(SaveResultImage(c.target, c.image));
        EXPECT_EQ(dir.Names(), before);
        EXPECT_EQ(testing::ReadBytes(c.target), contents);
        EXPECT_EQ(testing::ReadBytes(dir / "cerrada/salida.png"), "");
    }
}

// A full disk, simulated with a file-size limit (root is bound by it too) in a helper process
// of its own. The BMP, WebP and netpbm encoders ignore the short write and report success;
// the save must not, and says why where the failed write is ours. Sun raster goes through
// the image library's own temporary file, whose short write shows only as a short picture.
TEST(BadInputTest, ShortWritesAreFailuresAndKeepTheOldFile)
{
    TempDir dir;
    const struct {
        const char* extension;
        bool toldAsFullDisk;
    } rows[] = {
        {".bmp", true}, {".webp", true}, {".ppm", true}, {".ras", false},
        {".png", true}, {".jpg", true},  {".tif", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.extension);
        const std::string target = dir / (std::string("salida") + row.extension);
        testing::WriteBytes(target, "contenido anterior");
        const testing::ProgramRun run =
            testing::RunProgram({VITRALIS_FILE_SIZE_LIMITED, "8192", "save", target, "200", "150"});
        ASSERT_TRUE(run.exited && run.status == 0) << "the helper failed";
        EXPECT_EQ(run.output, std::string("saved: no\ntold as a full disk: ") +
                                  (row.toldAsFullDisk ? "yes" : "no") + "\n");
        EXPECT_EQ(testing::ReadBytes(target), "contenido anterior");
        EXPECT_EQ(dir.Names().size(), 1u) << "a temporary file was left behind";
        std::remove(target.c_str());
    }
}

TEST(BadInputTest, EveryWritableFormatSavesWhole)
{
    TempDir dir;
    // 32 rows at least: JPEG 2000's encoder needs them for its default resolution levels.
    const cv::Mat picture = testing::TestPicture(37, 33);
    for (const char* extension : {".png", ".jpg", ".jpeg", ".bmp", ".dib", ".tif", ".tiff", ".webp", ".ppm",
                                  ".pnm", ".ras", ".sr", ".pfm", ".hdr", ".jp2", ".PNG"}) {
        SCOPED_TRACE(extension);
        const std::string target = dir / (std::string("salida") + extension);
        ASSERT_TRUE(SaveResultImage(target, picture));
        EXPECT_EQ(cv::imread(target, cv::IMREAD_COLOR).size(), picture.size());
    }
}

}  // namespace
}  // namespace vitralis
