#include "imagefiles/decode/serve_decode.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "imagefiles/decode/decode_protocol.h"
#include "imagefiles/decode/fd_passing.h"
#include "imagefiles/readers/decode_image.h"
#include "imagefiles/readers/opencv_decoders.h"
#include "imagefiles/readers/png_reader.h"
#include "platform/memory_budget.h"

namespace vitralis {

namespace {

namespace protocol = decode_protocol;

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
    char request = 0;
    int fd = -1;
    return ReceiveWithFd(socketFd, &request, sizeof(request), fd) ? fd : -1;
}

bool Send(int socketFd, const protocol::Report& report, int attachedFd = -1)
{
    return SendWithFd(socketFd, &report, sizeof(report), attachedFd);
}

// What any header reader needs: they read a few hundred bytes where the headers point, or walk
// the coded data of one frame for its end.
constexpr std::uint64_t kHeaderAddressSpace = std::uint64_t{64} << 20;
constexpr double kHeaderCpuSeconds = 3.0;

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
bool LimitHeaderStage()
{
    // The sanitizer's shadow memory takes terabytes of address space: no limit fits it.
    return (kAddressSanitizer || SetLimit(RLIMIT_AS, MappedBytes() + kHeaderAddressSpace, RLIM_INFINITY)) &&
           SetLimit(RLIMIT_CPU, CpuSecondsFromNow(kHeaderCpuSeconds), RLIM_INFINITY);
}

bool LimitDecode(const protocol::DecodePlan& plan, const AddressSpaceAllowance& allowance)
{
    const rlim_t bytes = MappedBytes() + allowance(plan);
    const double allowed = static_cast<double>(protocol::DecodeCpuLimit(plan).count()) / 1000.0;
    const rlim_t seconds = CpuSecondsFromNow(allowed);
    return (kAddressSanitizer || SetLimit(RLIMIT_AS, bytes, bytes)) &&
           SetLimit(RLIMIT_CPU, seconds, seconds + 1);
}

// The pixels in a fresh shared-memory file, rows packed; -1 when it cannot be made.
int SharedCopy(const cv::Mat& image)
{
    const std::size_t bytes = image.total() * image.elemSize();
    const int fd = memfd_create("vitralis-decoded", MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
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

// The image library's decoders map far more than the header stage allows, and what they map
// is not the decode's to spend: where they always decode, they are loaded between the two
// stages' limits, so that the decode's limit is set above them. Where they only take what our
// reader leaves, they load on first use, and the decode's allowance has room for them.
bool LoadDecodersFor(const ImageHeader& header)
{
    if (ImageLibraryUseFor(header.format) != ImageLibraryUse::Always) {
        return true;
    }
    if (!SetLimit(RLIMIT_AS, RLIM_INFINITY, RLIM_INFINITY)) {
        return false;
    }
    LoadOpenCvDecoders();  // without them the decode fails, and reports the file unreadable
    return true;
}

}  // namespace

int ServeDecode(int socketFd)
{
    return ServeDecode(socketFd, protocol::DecodeAddressSpaceAllowance);
}

int ServeDecode(int socketFd, const AddressSpaceAllowance& allowance)
{
    WarmUp();
    const int fileFd = ReceiveFile(socketFd);
    if (fileFd < 0) {
        return 1;
    }
    protocol::Report done{};
    done.kind = protocol::ReportKind::Done;
    done.failure = static_cast<std::uint32_t>(LoadedImage::Failure::Unreadable);
    // Before the header stage's own limit, which would hide what the decode may have.
    const std::uint64_t available = AvailableMemoryBytes();
    if (!LimitHeaderStage()) {
        return Send(socketFd, done) ? 0 : 1;  // nothing of the file is read without limits
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fileFd);
    const LoadedImage loaded =
        DecodeImageFile(path, available, [socketFd, &allowance](const ImageHeader& header) {
            const protocol::DecodePlan plan = protocol::PlanFor(header);
            const protocol::Report planned{
                protocol::ReportKind::Planned, 0, plan.declaredPixels, 0, 0, plan.format};
            // Unannounced, the decode would run against the header stage's wall-clock limit.
            return Send(socketFd, planned) && LoadDecodersFor(header) && LimitDecode(plan, allowance);
        });
    done.failure = static_cast<std::uint32_t>(loaded.failure);
    if (loaded.image.empty()) {
        if (loaded.failure == LoadedImage::Failure::None) {
            done.failure = static_cast<std::uint32_t>(LoadedImage::Failure::Unreadable);
        }
        return Send(socketFd, done) ? 0 : 1;
    }
    const int shared = SharedCopy(loaded.image);
    if (shared < 0) {
        done.failure = static_cast<std::uint32_t>(LoadedImage::Failure::Unreadable);
        return Send(socketFd, done) ? 0 : 1;
    }
    done.rows = loaded.image.rows;
    done.cols = loaded.image.cols;
    return Send(socketFd, done, shared) ? 0 : 1;
}

}  // namespace vitralis
