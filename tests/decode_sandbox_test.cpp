// The decode child's sandbox: every format still decodes inside it, on every Landlock ABI it
// may meet; what an exploited decoder would try first fails or ends the child; and the program
// believes nothing the child sends that its own checks do not bear out.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "imagefiles/decode/child_arguments.h"
#include "platform/owned_fd.h"
#include "imagefiles/decode/decode_child.h"
#include "imagefiles/decode/decode_wire.h"
#include "imagefiles/decode/fd_passing.h"
#include "imagefiles/decode/forbidden_calls.h"
#include "imagefiles/decode/landlock_rules.h"
#include "imagefiles/decode/receive_decode.h"
#include "imagefiles/decode/source_image_loader.h"
#include "tests/gif_files.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::TempDir;
namespace wire = decode_wire;

// One decode by a fresh child started with `arguments`.
LoadedImage DecodeInChild(const std::string& fileName, const std::vector<std::string>& arguments)
{
    const OwnedFd file(open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_GE(file.get(), 0) << fileName;
    DecodeChild child(DecodeChildProgram(), arguments);
    return child.Decode(file.get(), {});
}

std::string LandlockArgument(int abi)
{
    ChildArguments arguments;
    arguments.landlockAbiAtMost = abi;
    return ChildArgumentList(arguments).front();
}

// The ABI versions a kernel may offer the child: none, the first, Debian 12's (6.1 has 2),
// and this kernel's own, each as far as this kernel goes.
std::vector<int> LandlockAbisToTry()
{
    std::vector<int> abis = {0};
    for (const int abi : {1, 2, LandlockAbi()}) {
        if (abi <= LandlockAbi() && abi > abis.back()) {
            abis.push_back(abi);
        }
    }
    return abis;
}

// Every format the image library writes, ours and its own decoders behind them, and what our
// readers leave to the library (float TIFF), decode inside the sandbox to the library's pixels.
TEST(DecodeSandboxTest, EveryFormatDecodesToTheLibrarysPixelsOnEveryLandlockAbi)
{
    const TempDir dir;
    // Large enough for JPEG 2000's resolution levels.
    const cv::Mat picture = testing::NoiseImage(64, 40);
    std::vector<std::string> names;
    for (const char* name : {"a.png", "a.jpg", "a.bmp", "a.tif", "a.webp", "a.ppm", "a.pgm", "a.sr", "a.pfm",
                             "a.hdr", "a.exr", "a.jp2"}) {
        cv::Mat written = picture;
        const std::string extension = std::string(name).substr(2);
        if (extension == "pfm" || extension == "hdr" || extension == "exr") {
            picture.convertTo(written, CV_32F, 1.0 / 255.0);
        } else if (extension == "pgm") {
            cv::extractChannel(picture, written, 1);
        }
        ASSERT_TRUE(cv::imwrite(dir / name, written)) << name;
        names.push_back(name);
    }
    cv::Mat floats;
    picture.convertTo(floats, CV_32F, 1.0 / 255.0);
    ASSERT_TRUE(cv::imwrite(dir / "float.tif", floats));
    names.push_back("float.tif");
    testing::WriteBytes(dir / "a.gif", testing::EncodeGif(testing::PatternGif(9, 5)));
    names.push_back("a.gif");

    for (const int abi : LandlockAbisToTry()) {
        for (const std::string& name : names) {
            SCOPED_TRACE(name + " under Landlock ABI " + std::to_string(abi));
            const cv::Mat expected = name == "a.gif" ? testing::FirstFrameOnScreen(testing::PatternGif(9, 5))
                                                     : cv::imread(dir / name, cv::IMREAD_COLOR);
            ASSERT_FALSE(expected.empty());
            const LoadedImage loaded = DecodeInChild(dir / name, {LandlockArgument(abi)});
            ASSERT_EQ(loaded.failure, LoadedImage::Failure::None);
            ASSERT_EQ(loaded.image.size(), expected.size());
            EXPECT_EQ(cv::norm(loaded.image, expected, cv::NORM_INF), 0.0);
        }
    }
}

// Listens where the "connect" call goes, so that a connect let through would succeed.
class ConnectTarget {
public:
    ConnectTarget() : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const std::string address = ForbiddenConnectAddress(static_cast<int>(getpid()));
        sockaddr_un own{};
        own.sun_family = AF_UNIX;
        address.copy(own.sun_path, sizeof own.sun_path);
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
        listening_ =
            bind(fd_.get(), reinterpret_cast<const sockaddr*>(&own), size) == 0 && listen(fd_.get(), 4) == 0;
    }
    bool listening() const { return listening_; }

private:
    OwnedFd fd_;
    bool listening_ = false;
};

// After the sandbox is up, each call fails or ends the child, and the load is unreadable. A
// call that got through would show as a one-pixel picture (the control rows prove that it
// would). Without Landlock, reading what the user may read is the one thing left.
TEST(DecodeSandboxTest, ForbiddenCallsFailOrEndTheChild)
{
    const TempDir dir;
    const std::string picture = dir / "imagen.png";
    testing::WritePicture(picture, testing::TestPicture(8, 8));
    testing::WriteBytes(picture + ".otra", "secreto");
    const std::string before = testing::ReadBytes(picture);
    const ConnectTarget target;
    ASSERT_TRUE(target.listening());

    const LoadedImage control = DecodeInChild(picture, {"--report-picture"});
    ASSERT_EQ(control.failure, LoadedImage::Failure::None);
    ASSERT_EQ(control.image.size(), cv::Size(1, 1));

    for (const int abi : {LandlockAbi(), 0}) {
        for (const std::string& call : ForbiddenCallNames()) {
            SCOPED_TRACE(call + " under Landlock ABI " + std::to_string(abi));
            ChildArguments arguments;
            arguments.landlockAbiAtMost = abi;
            arguments.tryForbiddenCall = call;
            const LoadedImage loaded = DecodeInChild(picture, ChildArgumentList(arguments));
            const bool onlyLandlockRefuses = call == "read-other-file" || call == "read-library";
            if (onlyLandlockRefuses && abi == 0) {
                EXPECT_EQ(loaded.failure, LoadedImage::Failure::None);
                continue;
            }
            EXPECT_EQ(loaded.failure, LoadedImage::Failure::Unreadable);
            EXPECT_TRUE(loaded.image.empty());
        }
    }
    EXPECT_FALSE(testing::Exists(picture + ".nueva"));
    EXPECT_EQ(testing::ReadBytes(picture), before);
}

// The child kept ready has nothing of the program's environment, and what it needs from it
// (the decoders' pixel cap) reaches it as an argument.
TEST(DecodeSandboxTest, ChildStartsWithAnEmptyEnvironmentAndThePixelCapAsArgument)
{
    const TempDir dir;
    testing::WritePicture(dir / "imagen.png", testing::TestPicture(20, 20));
    setenv("VITRALIS_SECRETO", "no para el hijo", 1);
    SourceImageLoader loader;
    loader.KeepChildReady();
    const pid_t child = loader.ReadyChildPid();
    ASSERT_GT(child, 0);
    std::ifstream environment("/proc/" + std::to_string(child) + "/environ", std::ios::binary);
    const std::string variables((std::istreambuf_iterator<char>(environment)),
                                std::istreambuf_iterator<char>());
    EXPECT_EQ(variables, "");
    unsetenv("VITRALIS_SECRETO");

    setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "399", 1);
    SourceImageLoader capped;
    EXPECT_EQ(capped.Load(dir / "imagen.png", {}).failure, LoadedImage::Failure::TooLarge);
    setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "400", 1);
    EXPECT_EQ(capped.Load(dir / "imagen.png", {}).failure, LoadedImage::Failure::None);
    unsetenv("OPENCV_IO_MAX_IMAGE_PIXELS");
}

// A child's side of the socket, played by the test: what it sends, the program receives.
class FakeChild {
public:
    FakeChild()
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        program_ = ends[0];
        child_ = ends[1];
    }
    ~FakeChild()
    {
        close(program_);
        close(child_);
    }
    FakeChild(const FakeChild&) = delete;
    FakeChild& operator=(const FakeChild&) = delete;

    void Send(const wire::Report& report, int attached = -1)
    {
        SendWithFd(child_, &report, sizeof(report), attached);
    }
    LoadedImage Receive(const ReceiveLimits& limits) { return ReceiveDecode(program_, limits, {}); }

private:
    int program_ = -1;
    int child_ = -1;
};

wire::Report Done(LoadedImage::Failure failure, int rows = 0, int cols = 0)
{
    wire::Report report{};
    report.kind = wire::ReportKind::Done;
    report.failure = static_cast<std::uint32_t>(failure);
    report.rows = rows;
    report.cols = cols;
    return report;
}

// A memfd of `bytes` bytes, all 7, with `seals` added; unsealable where `sealable` is false.
int SharedMemory(std::size_t bytes, int seals, bool sealable = true)
{
    const int fd = memfd_create("prueba", MFD_CLOEXEC | (sealable ? MFD_ALLOW_SEALING : 0));
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
    const std::vector<char> sevens(bytes, 7);
    EXPECT_EQ(pwrite(fd, sevens.data(), bytes, 0), static_cast<ssize_t>(bytes));
    if (seals != 0) {
        EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
    }
    return fd;
}

// The pixels come only from a memfd that cannot shrink under the copy (nor be sealed against
// the copy's freeing it), as large as the size reported, and within the program's cap.
TEST(DecodeSandboxTest, ProgramTakesPixelsOnlyFromSealedMemoryOfTheReportedSize)
{
    constexpr int kRows = 10;
    constexpr int kCols = 20;
    constexpr std::size_t kBytes = kRows * kCols * 3;
    struct Row {
        const char* name;
        int rows;
        int cols;
        std::size_t bytes;
        int seals;
        bool sealable;
        std::uint64_t maxPixels;
        bool accepted;
    };
    const Row rows[] = {
        {"sealed against shrinking", kRows, kCols, kBytes, F_SEAL_SHRINK, true, 1000, true},
        {"sealed as the child seals it", kRows, kCols, kBytes, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL,
         true, 1000, true},
        {"larger than reported", kRows, kCols, kBytes + 4096, F_SEAL_SHRINK, true, 1000, true},
        {"at the cap", kRows, kCols, kBytes, F_SEAL_SHRINK, true, kRows * kCols, true},
        {"not sealed", kRows, kCols, kBytes, 0, true, 1000, false},
        {"not sealable", kRows, kCols, kBytes, 0, false, 1000, false},
        {"sealed against growing only", kRows, kCols, kBytes, F_SEAL_GROW, true, 1000, false},
        {"sealed against writes", kRows, kCols, kBytes, F_SEAL_SHRINK | F_SEAL_WRITE, true, 1000, false},
        {"smaller than reported", kRows, kCols, kBytes - 1, F_SEAL_SHRINK, true, 1000, false},
        {"over the cap", kRows, kCols, kBytes, F_SEAL_SHRINK, true, kRows * kCols - 1, false},
        {"no rows", 0, kCols, kBytes, F_SEAL_SHRINK, true, 1000, false},
        {"negative columns", kRows, -kCols, kBytes, F_SEAL_SHRINK, true, 1000, false},
        {"size past any memfd", 0x7fffffff, 0x7fffffff, kBytes, F_SEAL_SHRINK, true, ~std::uint64_t{0},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeChild child;
        const int shared = SharedMemory(row.bytes, row.seals, row.sealable);
        child.Send(Done(LoadedImage::Failure::None, row.rows, row.cols), shared);
        close(shared);
        ReceiveLimits limits;
        limits.maxPixels = row.maxPixels;
        const LoadedImage loaded = child.Receive(limits);
        if (!row.accepted) {
            EXPECT_EQ(loaded.failure, LoadedImage::Failure::Unreadable);
            EXPECT_TRUE(loaded.image.empty());
            continue;
        }
        ASSERT_EQ(loaded.failure, LoadedImage::Failure::None);
        ASSERT_EQ(loaded.image.size(), cv::Size(kCols, kRows));
        EXPECT_EQ(cv::norm(loaded.image, cv::Mat(kRows, kCols, CV_8UC3, cv::Scalar::all(7)), cv::NORM_INF),
                  0.0);
    }
    FakeChild child;
    child.Send(Done(LoadedImage::Failure::None, kRows, kCols));
    EXPECT_EQ(child.Receive({}).failure, LoadedImage::Failure::Unreadable) << "no memory attached";
}

// Why a picture failed comes from the child only as far as the child can know it (the file's
// own header); what the program alone finds out (a missing file, no access) it never takes
// from the child. A failure the child does not name is unreadable.
TEST(DecodeSandboxTest, ReasonsTheChildCanKnowAreKeptAndOthersAreDamaged)
{
    struct Row {
        std::uint32_t failure;
        std::uint32_t reason;
        LoadedImage::Failure expected;
        UnreadableReason expectedReason;
    };
    const auto unreadable = static_cast<std::uint32_t>(LoadedImage::Failure::Unreadable);
    const Row rows[] = {
        {unreadable, static_cast<std::uint32_t>(UnreadableReason::CutShort), LoadedImage::Failure::Unreadable,
         UnreadableReason::CutShort},
        {unreadable, static_cast<std::uint32_t>(UnreadableReason::NotAPicture),
         LoadedImage::Failure::Unreadable, UnreadableReason::NotAPicture},
        {unreadable, static_cast<std::uint32_t>(UnreadableReason::Missing), LoadedImage::Failure::Unreadable,
         UnreadableReason::Damaged},
        {unreadable, static_cast<std::uint32_t>(UnreadableReason::NoAccess), LoadedImage::Failure::Unreadable,
         UnreadableReason::Damaged},
        {unreadable, 999, LoadedImage::Failure::Unreadable, UnreadableReason::Damaged},
        {static_cast<std::uint32_t>(LoadedImage::Failure::TooLarge), 0, LoadedImage::Failure::TooLarge,
         UnreadableReason::Damaged},
        {77, static_cast<std::uint32_t>(UnreadableReason::CutShort), LoadedImage::Failure::Unreadable,
         UnreadableReason::CutShort},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.failure) + " " + std::to_string(row.reason));
        FakeChild child;
        wire::Report report = Done(LoadedImage::Failure::None);
        report.failure = row.failure;
        report.reason = row.reason;
        child.Send(report);
        const LoadedImage loaded = child.Receive({});
        EXPECT_EQ(loaded.failure, row.expected);
        if (row.expected == LoadedImage::Failure::Unreadable) {
            EXPECT_EQ(loaded.reason, row.expectedReason);
        }
    }
}

// A child that declares a picture and then falls silent gets the time its format's measured
// cost gives that many pixels, but never more than the program's own pixel cap allows,
// whatever it declared, and a format the program does not know gets the unnamed formats' time.
TEST(DecodeSandboxTest, DeadlineFollowsTheDeclaredFormatUpToTheProgramsOwnPixelCap)
{
    struct Row {
        const char* name;
        std::uint32_t format;
        std::uint64_t declaredPixels;
        std::uint64_t maxPixels;
        double atLeastSeconds;
        double belowSeconds;
    };
    constexpr double kScale = 0.02;
    const auto heif = static_cast<std::uint32_t>(ImageHeader::Format::Heif);
    const auto jpeg2000 = static_cast<std::uint32_t>(ImageHeader::Format::Jpeg2000);
    const Row rows[] = {
        // 10 Mpx of HEIF: 2 x (2 s + 4 x 180 ns x 10^7) + 2 s = 20.4 s; of an unnamed format 10.8 s.
        {"HEIF at its own cost", heif, 10000000, std::uint64_t{1} << 30, 20.4 * kScale, 60.0},
        {"unknown format", 999, 10000000, std::uint64_t{1} << 30, 10.8 * kScale, 60.0},
        // 2^40 px of JPEG 2000 would be days; 1000 px are 6 s.
        {"capped", jpeg2000, std::uint64_t{1} << 40, 1000, 6.0 * kScale, 3.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeChild child;
        wire::Report planned{};
        planned.kind = wire::ReportKind::Planned;
        planned.format = row.format;
        planned.declaredPixels = row.declaredPixels;
        child.Send(planned);
        ReceiveLimits limits;
        limits.maxPixels = row.maxPixels;
        limits.timeScale = kScale;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(child.Receive(limits).failure, LoadedImage::Failure::Unreadable);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(seconds, row.atLeastSeconds);
        EXPECT_LT(seconds, row.belowSeconds);
    }
}

}  // namespace
}  // namespace vitralis
