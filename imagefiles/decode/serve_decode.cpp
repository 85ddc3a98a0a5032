#include "imagefiles/decode/serve_decode.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "imagefiles/decode/decode_cost.h"
#include "imagefiles/decode/decode_wire.h"
#include "imagefiles/decode/fd_passing.h"
#include "imagefiles/decode/forbidden_calls.h"
#include "imagefiles/decode/sandbox.h"
#include "imagefiles/decode/syscall_filter.h"
#include "imagefiles/readers/decode_image.h"
#include "imagefiles/readers/heif_reader.h"
#include "imagefiles/readers/opencv_decoders.h"
#include "imagefiles/readers/png_reader.h"
#include "platform/memory_budget.h"

namespace vitralis {

namespace {

namespace cost = decode_cost;
namespace wire = decode_wire;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The descriptor that came with the request, or -1: a request without one is refused.
int ReceiveFile(int socketFd)
{
    wire::Request request = 0;
    int fd = -1;
    return ReceiveWithFd(socketFd, &request, sizeof(request), fd) ? fd : -1;
}

bool Send(int socketFd, const wire::Report& report, int attachedFd = -1)
{
    return SendWithFd(socketFd, &report, sizeof(report), attachedFd);
}

void CopyText(const std::string& text, wire::Report& report)
{
    text.copy(report.text, sizeof report.text - 1);
}

// A line of the program's debug log, when it asked for them: the child has no standard error.
void SendLog(int socketFd, const ChildArguments& arguments, const std::string& line)
{
    if (arguments.debugLog) {
        wire::Report log{};
        log.kind = wire::ReportKind::Log;
        CopyText(line, log);
        Send(socketFd, log);
    }
}

// What any header reader needs: they read a few hundred bytes where the headers point, or walk
// the coded data of one frame for its end.
constexpr std::uint64_t kHeaderAddressSpace = std::uint64_t{64} << 20;
constexpr double kHeaderCpuSeconds = 3.0;

// What the child has mapped, from /proc/self/statm kept open since before the sandbox, which
// lets nothing but the picture be opened.
class MappedSize {
public:
    MappedSize() : fd_(open("/proc/self/statm", O_RDONLY | O_CLOEXEC)) {}
    ~MappedSize()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    MappedSize(const MappedSize&) = delete;
    MappedSize& operator=(const MappedSize&) = delete;

    bool known() const { return fd_ >= 0; }
    std::uint64_t Bytes() const
    {
        char text[64] = {};
        const ssize_t got = pread(fd_, text, sizeof text - 1, 0);
        const unsigned long long pages = got > 0 ? std::strtoull(text, nullptr, 10) : 0;
        return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    }

private:
    int fd_;
};

double CpuSecondsUsed()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

rlim_t CpuSecondsFromNow(double seconds)
{
    return static_cast<rlim_t>(std::ceil(CpuSecondsUsed() + seconds));
}

// Never above the hard limit the child was started under, which it could not raise.
bool SetLimit(int resource, rlim_t soft, rlim_t hard)
{
    rlimit current{};
    if (getrlimit(resource, &current) != 0) {
        return false;
    }
    const rlimit limit{std::min(soft, current.rlim_max), std::min(hard, current.rlim_max)};
    return setrlimit(resource, &limit) == 0;
}

// Soft limits only: the decode's own limits are set above them once the header is read.
bool LimitHeaderStage(const MappedSize& mapped)
{
    // The sanitizer's shadow memory takes terabytes of address space: no limit fits it.
    return (kAddressSanitizer || SetLimit(RLIMIT_AS, mapped.Bytes() + kHeaderAddressSpace, RLIM_INFINITY)) &&
           SetLimit(RLIMIT_CPU, CpuSecondsFromNow(kHeaderCpuSeconds), RLIM_INFINITY);
}

bool LimitDecode(const cost::DecodePlan& plan, const AddressSpaceAllowance& allowance,
                 const MappedSize& mapped)
{
    const rlim_t bytes = mapped.Bytes() + allowance(plan);
    const double allowed = static_cast<double>(cost::DecodeCpuLimit(plan).count()) / 1000.0;
    const rlim_t seconds = CpuSecondsFromNow(allowed);
    return (kAddressSanitizer || SetLimit(RLIMIT_AS, bytes, bytes)) &&
           SetLimit(RLIMIT_CPU, seconds, seconds + 1);
}

// The pixels in a fresh shared-memory file, rows packed, sealed against changes of size so
// that the program's copy cannot fault; -1 when it cannot be made. Writes stay allowed: the
// program frees what it has copied by punching holes.
int SharedCopy(const cv::Mat& image, const std::vector<unsigned char>& profile)
{
    const std::size_t pixelBytes = image.total() * image.elemSize();
    const std::size_t bytes = pixelBytes + profile.size();
    const int fd = memfd_create("vitralis-decoded", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return -1;
    }
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        return -1;
    }
    cv::Mat target(image.rows, image.cols, image.type(), mapped);
    image.copyTo(target);
    if (!profile.empty()) {
        std::memcpy(static_cast<unsigned char*>(mapped) + pixelBytes, profile.data(), profile.size());
    }
    munmap(mapped, bytes);
    return fd;
}

// A decoder's code is paged in on first use: our PNG reader's here, while a child kept ready
// waits, rather than during a load. The image library's decoders are not loaded for it.
void WarmUp()
{
    static const unsigned char kOnePixelPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08,
        0xd7, 0x63, 0x60, 0x60, 0x60, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x27, 0x34, 0x27,
        0x0a, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    ReadPng(kOnePixelPng, sizeof(kOnePixelPng), 1);
}

// The image library's decoders, and libheif's module, map far more than the header stage
// allows, and what they map is not the decode's to spend: where they always decode, they are
// loaded between the two stages' limits, so that the decode's limit is set above them. Where the
// library only takes what our reader leaves, it loads on first use, and the decode's allowance
// has room for it.
bool LoadDecodersFor(const ImageHeader& header)
{
    const bool library = ImageLibraryUseFor(header.format) == ImageLibraryUse::Always;
    const bool heif = header.format == ImageHeader::Format::Heif;
    if (!library && !heif) {
        return true;
    }
    if (!SetLimit(RLIMIT_AS, RLIM_INFINITY, RLIM_INFINITY)) {
        return false;
    }
    // Without them the decode fails, and reports the file unreadable.
    if (library) {
        LoadOpenCvDecoders();
    } else {
        LoadHeifDecoder();
    }
    return true;
}

// Where no more decoders are to be loaded: all but the formats whose decoders load when our
// reader leaves a picture to them.
bool NarrowWhereNothingLoads(const ImageHeader& header, int fileFd, const ChildArguments& arguments)
{
    return ImageLibraryUseFor(header.format) == ImageLibraryUse::ForWhatOurReaderLeaves ||
           NarrowSandboxToPicture(fileFd, arguments.landlockAbiAtMost);
}

wire::Report FailedReport(LoadedImage::Failure failure, UnreadableReason reason = UnreadableReason::Damaged,
                          const FailureCause& cause = {})
{
    wire::Report done{};
    done.kind = wire::ReportKind::Done;
    done.failure = static_cast<std::uint32_t>(failure);
    done.reason = static_cast<std::uint32_t>(reason);
    done.error = cause.error;
    CopyText(cause.library, done);
    return done;
}

// The answer to a test request of a picture at once: what a program run in the child's place
// could send.
int ReportPicture(int socketFd)
{
    const int shared = SharedCopy(cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), {});
    wire::Report done = FailedReport(LoadedImage::Failure::None);
    done.rows = 1;
    done.cols = 1;
    if (shared < 0 || !Send(socketFd, done, shared)) {
        return 1;
    }
    // Until the program has handed its file over or gone: a socket closed before that would
    // fail the hand-over instead.
    ReceiveFile(socketFd);
    return 0;
}

}  // namespace

int ServeDecode(int socketFd, const ChildArguments& arguments)
{
    return ServeDecode(socketFd, arguments, cost::DecodeAddressSpaceAllowance);
}

int ServeDecode(int socketFd, const ChildArguments& arguments, const AddressSpaceAllowance& allowance)
{
    if (arguments.reportPicture) {
        return ReportPicture(socketFd);
    }
    WarmUp();
    std::function<bool(int)> forbiddenCall;
    if (!arguments.tryForbiddenCall.empty()) {
        forbiddenCall = PrepareForbiddenCall(arguments.tryForbiddenCall);
    }
    const MappedSize mapped;
    // In while the child waits, so that a load does not wait for it.
    const bool filtered = InstallSyscallFilter(socketFd);
    const int fileFd = ReceiveFile(socketFd);
    if (fileFd < 0) {
        return 1;
    }
    const wire::Report unreadable = FailedReport(LoadedImage::Failure::Unreadable);
    // Before the header stage's own limit, which would hide what the decode may have.
    const std::uint64_t available = AvailableMemoryBytes();
    // Nothing of the file is read outside the sandbox, nor without limits.
    if (!filtered || !mapped.known() ||
        !RestrictOpeningToPictureAndDecoders(fileFd, arguments.landlockAbiAtMost) ||
        !LimitHeaderStage(mapped) || (!arguments.tryForbiddenCall.empty() && !forbiddenCall)) {
        SendLog(socketFd, arguments, "el aislamiento o los límites no se pudieron poner");
        return Send(socketFd, unreadable) ? 0 : 1;
    }
    // Through the descriptor the program opened: a file the system cannot read at all is told
    // by its own errno, not by what opening it again in the sandbox would meet.
    unsigned char first = 0;
    if (pread(fileFd, &first, 1, 0) < 0) {
        const int error = errno;
        return Send(socketFd,
                    FailedReport(LoadedImage::Failure::Unreadable, UnreadableReason::ReadFailed, {error, ""}))
                   ? 0
                   : 1;
    }
    bool forbiddenCallWorked = false;
    const std::string path = "/proc/self/fd/" + std::to_string(fileFd);
    const LoadedImage loaded = DecodeImageFile(path, available, [&](const ImageHeader& header) {
        const cost::DecodePlan plan = cost::PlanFor(header);
        SendLog(socketFd, arguments,
                "cabecera aceptada: formato " + std::to_string(static_cast<int>(header.format)) + ", " +
                    std::to_string(header.width) + " x " + std::to_string(header.height));
        wire::Report planned{};
        planned.kind = wire::ReportKind::Planned;
        planned.format = static_cast<std::uint32_t>(plan.format);
        planned.declaredPixels = plan.declaredPixels;
        // Unannounced, the decode would run against the header stage's wall-clock limit.
        const bool ready = Send(socketFd, planned) && LoadDecodersFor(header) &&
                           NarrowWhereNothingLoads(header, fileFd, arguments) &&
                           LimitDecode(plan, allowance, mapped);
        if (ready && forbiddenCall) {
            // Tried where the decoder would run, and in its place.
            forbiddenCallWorked = forbiddenCall(fileFd);
            return false;
        }
        return ready;
    });
    if (forbiddenCall) {
        // A call that got through shows as a picture; one refused, as the file unreadable.
        return forbiddenCallWorked ? ReportPicture(socketFd) : (Send(socketFd, unreadable) ? 0 : 1);
    }
    wire::Report done = FailedReport(loaded.failure, loaded.reason, loaded.cause);
    if (loaded.image.empty()) {
        SendLog(socketFd, arguments,
                "sin imagen: fallo " + std::to_string(static_cast<int>(loaded.failure)) + ", razón " +
                    std::to_string(static_cast<int>(loaded.reason)));
        if (loaded.failure == LoadedImage::Failure::None) {
            done = unreadable;
        }
        return Send(socketFd, done) ? 0 : 1;
    }
    const int shared = SharedCopy(loaded.image, loaded.iccProfile);
    if (shared < 0) {
        return Send(socketFd, unreadable) ? 0 : 1;
    }
    done.rows = loaded.image.rows;
    done.cols = loaded.image.cols;
    done.profileBytes = static_cast<std::uint32_t>(loaded.iccProfile.size());
    return Send(socketFd, done, shared) ? 0 : 1;
}

}  // namespace vitralis
