// Drives the real vitralis-cli binary: arguments, exit status, messages, files left behind.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/cli_options.h"
#include "command/failure_details.h"
#include "command/messages.h"
#include "engine/patchwork_geometry.h"
#include "imagefiles/header/image_header.h"
#include "imagefiles/writers/encoder_memory.h"
#include "tests/run_program.h"
#include "tests/bad_files.h"
#include "tests/gif_files.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::TempDir;

struct CliRun {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;
    double seconds = 0;
    double cpuSeconds = 0;  // of the program and of every process it waited for
    long peakKiB = 0;       // the largest resident size of the program or of any process it waited for
    std::string out;
    std::string err;
};

struct CliSetup {
    bool terminal = false;                    // standard error is a pseudo-terminal instead of a file
    rlim_t fileSizeLimit = 0;                 // 0: none
    rlim_t addressSpaceLimit = 0;             // 0: none
    std::function<void(pid_t)> whileRunning;  // called once the process has started
    std::vector<std::string> environment;     // "NAME=value" added to the program's
};

std::string DrainInto(int fd, std::string& text)
{
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The program built beside this test, or, for a run over a copy of the build as another user,
// the copy's.
const char* CliProgram()
{
    const char* copy = std::getenv("VITRALIS_TEST_CLI");
    return copy != nullptr ? copy : VITRALIS_CLI_PATH;
}

CliRun RunCli(const TempDir& dir, const std::vector<std::string>& arguments, const CliSetup& setup = {})
{
    const std::string outName = dir / ".stdout";
    const std::string errName = dir / ".stderr";
    int master = -1;
    std::string slaveName;
    if (setup.terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        slaveName = ptsname(master);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(CliProgram()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = setup.terminal ? open(slaveName.c_str(), O_RDWR)
                                       : open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string& setting : setup.environment) {
            putenv(const_cast<char*>(setting.c_str()));
        }
        if (setup.fileSizeLimit != 0) {
            const rlimit limit{setup.fileSizeLimit, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (setup.addressSpaceLimit != 0) {
            const rlimit limit{setup.addressSpaceLimit, RLIM_INFINITY};
            setrlimit(RLIMIT_AS, &limit);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    CliRun run;
    if (setup.whileRunning) {
        setup.whileRunning(child);
    }
    int status = 0;
    rusage usage{};
    if (master >= 0) {
        // Read while it runs, so that a full terminal buffer cannot stall it.
        fcntl(master, F_SETFL, O_NONBLOCK);
        while (wait4(child, &status, WNOHANG, &usage) == 0) {
            pollfd ready{master, POLLIN, 0};
            poll(&ready, 1, 20);
            DrainInto(master, run.err);
        }
        DrainInto(master, run.err);
        close(master);
    } else {
        wait4(child, &status, 0, &usage);
        run.err = testing::ReadBytes(errName);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKiB = usage.ru_maxrss;
    run.out = testing::ReadBytes(outName);
    std::remove(outName.c_str());
    std::remove(errName.c_str());
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

// The message the user reads: the last line, where the libraries' own notes cannot follow it.
std::string LastLine(const std::string& text)
{
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) {
        trimmed.pop_back();
    }
    const std::size_t start = trimmed.find_last_of('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

std::string Said(const std::string& message)
{
    return "vitralis-cli: " + message;
}

// A refusal's two lines: the message, then which file and why.
std::string SaidWhy(const char* message, const std::string& detail)
{
    return Said(message) + "\n" + Said(detail);
}

// The last two lines, for a refusal that says why.
std::string LastTwoLines(const std::string& text)
{
    const std::string last = LastLine(text);
    const std::string rest = text.substr(0, text.rfind(last));
    return LastLine(rest) + "\n" + last;
}

cv::Size SavedSize(const std::string& fileName)
{
    const ImageHeader header = ReadImageHeader(fileName);
    return {static_cast<int>(header.width), static_cast<int>(header.height)};
}

// A file that is not the picture it declares costs well under 5 s of CPU time and 1 GiB, the
// decode child's included, and never ends the program by a signal. The wall-clock bound is
// loose: the machine is shared.
void ExpectBoundedCost(const CliRun& run)
{
    EXPECT_EQ(run.signal, 0);
#if defined(__SANITIZE_ADDRESS__)
    // Instrumented programs start and allocate several times slower, and take no address-space
    // limit: the bounds hold for the real build.
    EXPECT_LT(run.seconds, 30.0);
#else
    EXPECT_LT(run.cpuSeconds, 5.0);
    EXPECT_LT(run.seconds, 20.0);
    EXPECT_LT(run.peakKiB, 1L << 20) << "KiB at the peak";
#endif
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override { testing::WritePicture(input, testing::TestPicture(64, 48)); }

    // What the folder holds apart from the fixed input: outputs and any stray temporary file.
    std::vector<std::string> Left() const
    {
        std::vector<std::string> names = dir.Names();
        names.erase(std::remove(names.begin(), names.end(), "entrada.png"), names.end());
        return names;
    }

    TempDir dir;
    const std::string input = dir / "entrada.png";
};

TEST_F(CliTest, BadArgumentsGiveTheUsageLineAndStatus2)
{
    const std::string out = dir / "salida.png";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {input},
        {input, out, dir / "otra.png"},
        {"-n", "0", input, out},
        {"-n", "1001", input, out},
        {"--patches", "-5", input, out},
        {"--patches=99999999999", input, out},
        {"-n", "abc", input, out},
        {"-n", "", input, out},
        {"-n", "0x10", input, out},
        {"-n", "+5", input, out},
        {"-n", " 5", input, out},
        {"-n5.0", input, out},
        {input, out, "-n"},
        {"--frobnicate", input, out},
        {"-qx", input, out},
        {"--quiet=1", input, out},
        {input, out, "--patches"},
    };
    for (const auto& arguments : cases) {
        std::string shown;
        for (const std::string& argument : arguments) {
            shown += "[" + argument + "] ";
        }
        SCOPED_TRACE(shown);
        const CliRun run = RunCli(dir, arguments);
        EXPECT_EQ(run.exitCode, 2);
        const std::string error = cli::ParseCliOptions(arguments).error;
        ASSERT_NE(error, "");
        EXPECT_EQ(run.err, Said(error.c_str()) + "\n" + cli::UsageLine() + "\n" + cli::TryHelpLine() + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Left(), std::vector<std::string>{});
    }
}

TEST_F(CliTest, HelpAndVersion)
{
    for (const char* option : {"--help", "-h"}) {
        const CliRun help = RunCli(dir, {option});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.rfind(cli::UsageLine(), 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
    }
    const CliRun version = RunCli(dir, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "vitralis-cli " VITRALIS_VERSION "\n");
}

TEST_F(CliTest, EveryInputFile)
{
    for (const testing::InputCase& c : testing::MakeInputCases(dir)) {
        SCOPED_TRACE(c.name);
        if (!c.meaningfulForRoot && testing::RunningAsRoot()) {
            continue;  // root reads any file; the other rows still run
        }
        const std::string output = dir / "salida.png";
        const CliRun run = RunCli(dir, {"-n", "3", c.path, output});
        if (c.message != nullptr) {
            EXPECT_EQ(run.exitCode, 1);
            if (std::string(c.message) == messages::kCannotRead) {
                // The reason follows, on a line that names the file.
                const std::string lines = LastTwoLines(run.err);
                EXPECT_EQ(lines.rfind(Said(c.message) + "\n" + Said(c.detailStart), 0), 0u) << run.err;
                EXPECT_NE(lines.find("«" + c.path + "»"), std::string::npos) << run.err;
            } else {
                EXPECT_EQ(LastLine(run.err), Said(c.message));
            }
            EXPECT_FALSE(testing::Exists(output));
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            const PatchworkGeometry g = ComputeGeometry(c.decodedSize.width, c.decodedSize.height, 3);
            EXPECT_EQ(SavedSize(output),
                      cv::Size(static_cast<int>(g.resultWidth), static_cast<int>(g.resultHeight)));
        }
        std::remove(output.c_str());
    }
}

// Files that once broke the loading path, and every reproducer the fuzzers found: each one
// makes a patchwork or gets one of the program's messages, quickly and in bounded memory,
// with nothing from the libraries on the terminal, and never ends the program by a signal.
TEST_F(CliTest, HostileFiles)
{
    // Where the outcome is known; a new reproducer needs no row here to be checked.
    const std::map<std::string, int> exitCodes = {
        {"dicom-assert-abort.dcm", 1},
        {"dicom-huge-element.dcm", 1},
        {"png-text-chunk-2GB.png", 1},
        {"jpeg-progressive-bomb.jpg", 1},
        {"pnm-size-overflow.pnm", 1},
        {"jpeg-cut-short-with-end-marker.jpg", 1},
        {"jpeg-progressive-499-scans-cut-short.jpg", 1},
        {"gif-huge-screen-bad-lzw.gif", 1},
        {"heic-coded-data-zeroed.heic", 1},
        {"heic-unit-length-past-the-end.heic", 1},
        {"avif-coded-data-noise.avif", 1},
        {"heic-grid-larger-than-declared.heic", 1},
        {"pbm-fraction-in-size.pbm", 0},
        {"dicom-grey.dcm", 0},
        {"pfm-grey.pfm", 0},
    };
    const std::vector<std::string> files = testing::FilesIn(VITRALIS_HOSTILE_DIR);
    ASSERT_FALSE(files.empty());
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::string output = dir / "salida.png";
        const CliRun run =
            RunCli(dir, {"-q", "-n", "5", std::string(VITRALIS_HOSTILE_DIR) + "/" + name, output});
        ExpectBoundedCost(run);
        if (run.exitCode == 0) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(cv::imread(output, cv::IMREAD_UNCHANGED).type(), CV_8UC3);
        } else {
            EXPECT_EQ(run.exitCode, 1);
            // The read message says why on a second line of its own.
            const bool unreadable =
                run.err.rfind(Said(messages::kCannotRead) + "\n" +
                                  Said("«" + std::string(VITRALIS_HOSTILE_DIR) + "/" + name + "»"),
                              0) == 0 &&
                std::count(run.err.begin(), run.err.end(), '\n') == 2;
            EXPECT_TRUE(unreadable || run.err == Said(messages::kSourceTooLarge) + "\n") << run.err;
            EXPECT_FALSE(testing::Exists(output));
        }
        const auto known = exitCodes.find(name);
        if (known != exitCodes.end()) {
            EXPECT_EQ(run.exitCode, known->second);
        }
        std::remove(output.c_str());
    }
}

TEST_F(CliTest, UnwritableOutputsKeepWhatWasThere)
{
    testing::WriteBytes(dir / "archivo.txt", "un archivo, no una carpeta");
    testing::WriteBytes(dir / "salida.xyz", "contenido anterior");
    testing::WriteBytes(dir / "salida.bmp", "contenido anterior");
    const struct {
        const char* name;
        std::string output;
        rlim_t fileSizeLimit;
        SaveFailure failure;
    } cases[] = {
        {"folder that does not exist", dir / "no-existe/salida.png", 0, SaveFailure::FolderMissing},
        {"parent is a regular file", dir / "archivo.txt/salida.png", 0, SaveFailure::FolderMissing},
        {"name without extension", dir / "salida", 0, SaveFailure::NoExtension},
        {"unknown extension", dir / "salida.xyz", 0, SaveFailure::UnknownFormat},
        {"a folder named as a picture", dir / "carpeta.png", 0, SaveFailure::NotAPlainFile},
        {"disk full during the write", dir / "salida.bmp", 16384, SaveFailure::DiskFull},
    };
    std::filesystem::create_directory(dir / "carpeta.png");
    const std::vector<std::string> before = Left();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliSetup setup;
        setup.fileSizeLimit = c.fileSizeLimit;
        const CliRun run = RunCli(dir, {"-n", "3", input, c.output}, setup);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(LastTwoLines(run.err),
                  SaidWhy(messages::kCannotWrite, SaveFailureDetail(c.failure, c.output)));
        EXPECT_EQ(Left(), before);
    }
    EXPECT_EQ(testing::ReadBytes(dir / "salida.xyz"), "contenido anterior");
    EXPECT_EQ(testing::ReadBytes(dir / "salida.bmp"), "contenido anterior");
}

TEST_F(CliTest, SizeLimits)
{
    const struct {
        const char* name;
        cv::Size picture;
        int patches;
        const char* message;  // null: saved, with the size below
        cv::Size result;
    } cases[] = {
        {"patch height 0", {1000, 5}, 30, messages::kZeroPatchHeight, {}},
        {"result too large", {1, 30000}, 1000, messages::kResultTooLarge, {}},
        {"N = 1 on one pixel", {1, 1}, 1, nullptr, {100, 100}},
        {"N = 1", {8, 6}, 1, nullptr, {100, 75}},
        {"N larger than W and H", {20, 15}, 30, nullptr, {3000, 2250}},
        {"N = 1000 on a small picture", {100, 1}, 1000, nullptr, {100000, 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string picture = dir / "imagen.png";
        const std::string output = dir / "salida.png";
        testing::WritePicture(picture, testing::TestPicture(c.picture.width, c.picture.height));
        const CliRun run = RunCli(dir, {"--patches", std::to_string(c.patches), picture, output});
        if (c.message != nullptr) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(LastLine(run.err), Said(c.message));
            EXPECT_FALSE(testing::Exists(output));
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(SavedSize(output), c.result);
        }
        std::remove(output.c_str());
    }
}

// Sizes that only memory forbids, made to fail on any machine by an address-space limit. A
// result saved in one piece says why: what it and its encoding would need.
TEST_F(CliTest, MemoryLimits)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot start under an address-space limit";
#endif
    constexpr rlim_t kGiB = rlim_t{1} << 30;
    testing::WriteBytes(dir / "bomba.png", testing::PngDeclaring(30000, 30000));  // 2.5 GiB decoded
    testing::WritePicture(dir / "grande.png", testing::TestPicture(4000, 3000));
    // A format saved whole, with no limit of its own: the result must fit in memory.
    const std::string output = dir / "salida.exr";
    const struct {
        const char* name;
        std::string input;
        int patches;
        rlim_t limit;
        std::string said;
    } cases[] = {
        {"a picture under the decoder's cap but over the memory", dir / "bomba.png", 3, 2 * kGiB,
         Said(messages::kSourceTooLarge)},
        {"N = 1000 on a 4000 x 3000 picture: 22.5 GB", dir / "grande.png", 1000, 4 * kGiB,
         SaidWhy(messages::kResultTooLarge,
                 OnePieceMemoryDetail(output, 100000ull * 75000 * 3 +
                                                  OnePieceSaveBytes(OutputFormatOf(".exr"), 100000, 75000)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliSetup setup;
        setup.addressSpaceLimit = c.limit;
        const CliRun run = RunCli(dir, {"-n", std::to_string(c.patches), c.input, output}, setup);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(c.said.find('\n') == std::string::npos ? LastLine(run.err) : LastTwoLines(run.err), c.said);
        EXPECT_FALSE(testing::Exists(output));
    }
}

// Under any address-space limit that lets a save in one piece start, it is saved: what the run
// maps after the memory check fits in the room the check keeps. The smallest such limit is
// found by halving, from one the check refuses to one it accepts.
TEST_F(CliTest, OnePieceSaveStartedUnderAnAddressSpaceLimitIsSaved)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot start under an address-space limit";
#endif
    const std::string output = dir / "salida.sr";  // 6000 x 4500: 77 MiB of result
    const auto runUnder = [&](rlim_t mebibytes) {
        CliSetup setup;
        setup.addressSpaceLimit = mebibytes << 20;
        const CliRun run = RunCli(dir, {"-q", "-n", "60", input, output}, setup);
        std::remove(output.c_str());
        return run;
    };
    const auto tooLarge = [](const CliRun& run) {
        return run.exitCode == 1 && LastTwoLines(run.err).rfind(Said(messages::kResultTooLarge), 0) == 0;
    };
    rlim_t refused = 96;
    rlim_t accepted = 4096;
    ASSERT_TRUE(tooLarge(runUnder(refused)));
    ASSERT_EQ(runUnder(accepted).exitCode, 0);
    while (accepted - refused > 2) {
        const rlim_t middle = (refused + accepted) / 2;
        const CliRun run = runUnder(middle);
        if (tooLarge(run)) {
            refused = middle;
            continue;
        }
        accepted = middle;
        ASSERT_EQ(run.exitCode, 0) << "under " << middle << " MiB: " << run.err;
    }
    EXPECT_EQ(Left(), std::vector<std::string>{});
}

// A format written band by band needs memory for a band, not for the result: under an
// address-space limit a fraction of the result's size the run still saves it whole.
TEST_F(CliTest, StreamedFormatUnderAnAddressSpaceLimitFarBelowTheResult)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot start under an address-space limit";
#endif
    const std::string output = dir / "salida.bmp";
    CliSetup setup;
    setup.addressSpaceLimit = rlim_t{320} << 20;
    // 20000 x 15000: 900 MB of pixels, almost three times the limit.
    const CliRun run = RunCli(dir, {"-n", "200", input, output}, setup);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const ImageHeader header = ReadImageHeader(output);
    EXPECT_EQ(header.width, 20000);
    EXPECT_EQ(header.height, 15000);
    EXPECT_EQ(header.completeness, ImageHeader::Completeness::Complete);
    EXPECT_EQ(Left(), std::vector<std::string>{"salida.bmp"});
}

TEST_F(CliTest, NamesWithSpacesAndAccentsAndAnExistingOutput)
{
    const std::string source = dir / "imágenes 1.png";
    const std::string output = dir / "resultado ñandú final.jpg";
    testing::WritePicture(source, testing::TestPicture(64, 48));
    testing::WriteBytes(output, "contenido anterior");
    const CliRun run = RunCli(dir, {source, output});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "") << "nothing may be drawn into a file or a pipe";
    EXPECT_EQ(cv::imread(output).size(), cv::Size(3000, 2250));  // the default N = 30
    EXPECT_EQ(Left(), (std::vector<std::string>{"imágenes 1.png", "resultado ñandú final.jpg"}));
}

// --dpi: the print size on standard error unless quiet, a warning (quiet or not) where the
// format keeps no resolution, the file saved either way; ImageMagick reads the resolution back.
TEST_F(CliTest, ResolutionIsWrittenAndThePrintSizeTold)
{
    const std::string size =
        "vitralis-cli: A 300 píxeles por pulgada, el resultado se imprime a 2,5 × 1,9 cm.\n";
    const auto warning = [&](const std::string& output) {
        return "vitralis-cli: El formato de «" + output +
               "» no guarda la resolución: se guarda sin los 300 píxeles por pulgada.\n";
    };
    const std::string jpeg = dir / "salida.jpg";
    const std::string webp = dir / "salida.webp";
    const struct {
        std::vector<std::string> arguments;
        std::string output;
        std::string err;
        std::string resolution;  // as ImageMagick reads it; empty: not read
    } cases[] = {
        {{"--dpi=300", "-n", "3", input, jpeg}, jpeg, size, "300 300 PixelsPerInch"},
        {{"-q", "--dpi=300", "-n", "3", input, jpeg}, jpeg, "", "300 300 PixelsPerInch"},
        {{"-n", "3", input, jpeg}, jpeg, "", "72 72 Undefined"},  // none written, as before
        {{"--dpi=300", "-n", "3", input, webp}, webp, warning(webp) + size, ""},
        {{"--dpi=300", "-qn", "3", input, webp}, webp, warning(webp), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.output);
        const CliRun run = RunCli(dir, c.arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(cv::imread(c.output).size(), cv::Size(300, 225));
        if (!c.resolution.empty()) {
            const testing::ProgramRun identify =
                testing::RunProgram({"/usr/bin/identify", "-format", "%x %y %U", c.output});
            EXPECT_EQ(identify.output, c.resolution);
        }
        std::remove(c.output.c_str());
    }
}

// giflib reports through return values only: a GIF that fails inside the decoder leaves the
// read message alone on standard error.
TEST_F(CliTest, GifsLoadAndBrokenOnesSayOnlyTheReadMessage)
{
    const std::string whole = testing::EncodeGif(testing::PatternGif(40, 30));
    std::string rowsMissing = whole;
    rowsMissing[13 + 3 * 256 + 8 + 7] = 60;  // the frame's height: 60 rows announced, 30 coded
    const struct {
        const char* name;
        std::string bytes;
        int exitCode;
        std::string err;
    } cases[] = {
        {"whole", whole, 0, ""},
        {"rows missing from the frame", rowsMissing, 1,
         SaidWhy(messages::kCannotRead, UnreadableDetail(UnreadableReason::Damaged, dir / "imagen.gif")) +
             "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WriteBytes(dir / "imagen.gif", c.bytes);
        const CliRun run = RunCli(dir, {"-n", "2", dir / "imagen.gif", dir / "salida.png"});
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(testing::Exists(dir / "salida.png"), c.exitCode == 0);
        std::remove((dir / "salida.png").c_str());
    }
}

TEST_F(CliTest, ProgressBarOnlyOnATerminalAndNotWhenQuiet)
{
    CliSetup terminal;
    terminal.terminal = true;
    const CliRun shown = RunCli(dir, {"-n", "3", input, dir / "a.png"}, terminal);
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.err.find("\r["), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("100%"), std::string::npos) << shown.err;

    for (const char* quiet : {"-q", "--quiet"}) {
        SCOPED_TRACE(quiet);
        const CliRun silent = RunCli(dir, {quiet, "-n", "3", input, dir / "b.png"}, terminal);
        EXPECT_EQ(silent.exitCode, 0);
        EXPECT_EQ(silent.err, "");
    }
    // A failure on a terminal starts its message on a line of its own.
    const CliRun failed = RunCli(dir, {"-n", "3", input, dir / "no-existe/c.png"}, terminal);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(LastTwoLines(failed.err),
              SaidWhy(messages::kCannotWrite,
                      SaveFailureDetail(SaveFailure::FolderMissing, dir / "no-existe/c.png")));
}

// The files of `dir` that `child` has open, other than the input and the test's own output
// files, by what their descriptor links to (an unnamed file's shows as "#inode (deleted)"),
// with their sizes.
std::map<std::string, off_t> OpenFilesIn(pid_t child, const TempDir& dir)
{
    const std::string folder = std::filesystem::canonical(dir.path()).string() + "/";
    const std::string fds = "/proc/" + std::to_string(child) + "/fd";
    std::map<std::string, off_t> open;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string link = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || link.rfind(folder, 0) != 0) {
            continue;
        }
        const std::string name = link.substr(folder.size());
        struct stat info {};
        if (name != "entrada.png" && name != ".stdout" && name != ".stderr" &&
            stat(entry.path().c_str(), &info) == 0) {
            open[link] = info.st_size;
        }
    }
    return open;
}

// Ended in the middle of the save, by a signal it handles or by one it cannot: the process
// ends by the signal, nothing is left that a user would have to delete, and a file already
// at the target is untouched. A streamed save is caught once its file holds data; one in one
// piece while it encodes, its file made and still empty: the file seen open on polls 20 ms
// apart, which the check made before the run, opened and dropped at once, never is.
TEST_F(CliTest, SignalDuringTheSaveLeavesNoTemporaryFile)
{
    const struct {
        const char* output;
        int patches;
        bool onePiece;
    } saves[] = {
        {"salida.png", 80, false},  // 8000 x 6000: long enough to encode that the save is caught under way
        {"salida.webp", 30, true},  // 3000 x 2250: seconds of WebP's encoder
    };
    for (const auto& save : saves) {
        const std::string output = dir / save.output;
        for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
            SCOPED_TRACE(std::string(save.output) + ", signal " + std::to_string(signal));
            testing::WriteBytes(output, "contenido anterior");
            bool sent = false;
            CliSetup setup;
            setup.whileRunning = [&](pid_t child) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
                std::map<std::string, std::chrono::steady_clock::time_point> firstSeen;
                while (!sent && std::chrono::steady_clock::now() < deadline) {
                    const auto now = std::chrono::steady_clock::now();
                    std::map<std::string, std::chrono::steady_clock::time_point> seen;
                    for (const auto& [file, size] : OpenFilesIn(child, dir)) {
                        const auto before = firstSeen.find(file);
                        seen[file] = before != firstSeen.end() ? before->second : now;
                        const bool caught =
                            save.onePiece ? now - seen[file] >= std::chrono::milliseconds(20) : size > 0;
                        if (caught && !sent) {
                            kill(child, signal);
                            sent = true;
                        }
                    }
                    firstSeen = std::move(seen);
                    siginfo_t ended{};
                    if (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                        ended.si_pid != 0) {
                        break;  // it ended first; the reaping is RunCli's
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            };
            const CliRun run = RunCli(dir, {"-n", std::to_string(save.patches), input, output}, setup);
            if (!sent || run.exitCode == 0) {
                GTEST_SKIP() << "the save finished before the signal could be sent";
            }
            EXPECT_EQ(run.signal, signal);
            EXPECT_EQ(Left(), std::vector<std::string>{save.output});
            EXPECT_EQ(testing::ReadBytes(output), "contenido anterior");
        }
        std::remove(output.c_str());
    }
}

// VITRALIS_DEBUG=1 asks for everything known of a failure, on standard error, below the
// program's own lines, the decode child's lines among them; without it the user reads only those.
TEST_F(CliTest, DebugLogTellsTheCauseWhenAskedFor)
{
    const std::string text = dir / "texto.png";
    testing::WriteBytes(text, "Esto es un texto, no una imagen.\n");
    const std::string missingFolder = dir / "no-existe/salida.png";
    const testing::DamagedPicture damaged = testing::DamagedPictures().front();
    const std::string damagedFile = dir / damaged.fileName;
    testing::WriteBytes(damagedFile, damaged.bytes);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> logged;
    } rows[] = {
        {"a save into a folder that does not exist",
         {"-n", "3", input, missingFolder},
         {"vitralis: depuración: guardar «" + missingFolder + "»: FolderMissing; errno 2 (ENOENT"}},
        {"a text named as a picture",
         {"-n", "3", text, dir / "salida.png"},
         {"vitralis: depuración: proceso de decodificación: ",
          "vitralis: depuración: leer «" + text + "»: Unreadable, NotAPicture"}},
        {damaged.name,
         {"-n", "3", damagedFile, dir / "salida.png"},
         {"vitralis: depuración: leer «" + damagedFile + "»: Unreadable, Damaged; la biblioteca dijo «" +
          damaged.words}},
        {"a read error",
         {"-n", "3", "/proc/self/mem", dir / "salida.png"},
         {"vitralis: depuración: leer «/proc/self/mem»: Unreadable, ReadFailed; errno 5 (EIO"}},
    };
    for (const auto& row : rows) {
        for (const bool asked : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (asked ? ", VITRALIS_DEBUG=1" : ", no debug log"));
            CliSetup setup;
            if (asked) {
                setup.environment = {"VITRALIS_DEBUG=1"};
            }
            const CliRun run = RunCli(dir, row.arguments, setup);
            EXPECT_EQ(run.exitCode, 1);
            for (const std::string& line : row.logged) {
                EXPECT_EQ(run.err.find(line) != std::string::npos, asked) << run.err;
            }
            EXPECT_EQ(run.err.find("depuración") != std::string::npos, asked) << run.err;
        }
    }
}

}  // namespace
}  // namespace vitralis
