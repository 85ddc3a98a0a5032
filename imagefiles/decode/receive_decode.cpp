#include "imagefiles/decode/receive_decode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "imagefiles/decode/decode_cost.h"
#include "imagefiles/decode/decode_wire.h"
#include "imagefiles/decode/fd_passing.h"
#include "imagefiles/header/image_header.h"
#include "imagefiles/readers/icc_profile_reader.h"
#include "platform/debug_log.h"

namespace vitralis {

namespace {

namespace cost = decode_cost;
namespace wire = decode_wire;
using Clock = std::chrono::steady_clock;

class Attached {
public:
    Attached() = default;
    ~Attached()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    int fd = -1;
};

// Only a memfd whose size can no longer shrink can be mapped without the risk of a fault
// while it is read; one sealed against writes would stop the copy from freeing it as it goes.
bool SealedAgainstShrinking(int fd)
{
    const int seals = fcntl(fd, F_GET_SEALS);
    return seals >= 0 && (seals & F_SEAL_SHRINK) != 0 && (seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) == 0;
}

// The picture out of the child's shared memory, and the profile after it, kept only where it
// is an RGB profile under the cap. Each block copied is released from the shared file at once,
// so the program holds the picture about once, not twice.
LoadedImage CopyOut(const wire::Report& report, int sharedFd, const ReceiveLimits& limits)
{
    const LoadedImage unreadable = FailedLoad(LoadedImage::Failure::Unreadable);
    if (report.rows <= 0 || report.cols <= 0 || report.profileBytes > kMaxIccProfileBytes) {
        return unreadable;
    }
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(report.cols) * 3;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(report.cols) * static_cast<std::uint64_t>(report.rows);
    const std::uint64_t pixelBytes = pixels * 3;
    const std::uint64_t bytes = pixelBytes + report.profileBytes;
    struct stat status {};
    if (pixels > limits.maxPixels || !SealedAgainstShrinking(sharedFd) || fstat(sharedFd, &status) != 0 ||
        !S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) < bytes) {
        return unreadable;
    }
    void* mapped = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, sharedFd, 0);
    if (mapped == MAP_FAILED) {
        return unreadable;
    }
    LoadedImage loaded;
    try {
        loaded.image.create(report.rows, report.cols, CV_8UC3);
        const auto* source = static_cast<const unsigned char*>(mapped);
        const std::uint64_t blockRows = std::max<std::uint64_t>(1, (std::uint64_t{16} << 20) / rowBytes);
        for (std::uint64_t row = 0; row < static_cast<std::uint64_t>(report.rows); row += blockRows) {
            const std::uint64_t rows = std::min<std::uint64_t>(blockRows, report.rows - row);
            std::memcpy(loaded.image.ptr(static_cast<int>(row)), source + row * rowBytes, rows * rowBytes);
            fallocate(sharedFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                      static_cast<off_t>(row * rowBytes), static_cast<off_t>(rows * rowBytes));
        }
        const auto* profile = static_cast<const unsigned char*>(mapped) + pixelBytes;
        loaded.iccProfile.assign(profile, profile + report.profileBytes);
        if (!IsRgbIccProfile(loaded.iccProfile)) {
            loaded.iccProfile.clear();
        }
    } catch (const std::exception&) {
        loaded = FailedLoad(LoadedImage::Failure::TooLarge);
    }
    munmap(mapped, bytes);
    return loaded;
}

// Only what the child can know from the file, and a failed read only with the errno that
// tells why; the rest are the program's own findings.
UnreadableReason ReportedReason(std::uint32_t reason, const FailureCause& cause)
{
    switch (static_cast<UnreadableReason>(reason)) {
    case UnreadableReason::NotAPicture:
    case UnreadableReason::CutShort:
        return static_cast<UnreadableReason>(reason);
    case UnreadableReason::ReadFailed:
        return cause.error != 0 ? UnreadableReason::ReadFailed : UnreadableReason::Damaged;
    default:
        return UnreadableReason::Damaged;
    }
}

// The decode's time from what the child planned, but for no more pixels than the program
// allows, whatever the child declared.
Clock::duration DecodeTime(const wire::Report& planned, const ReceiveLimits& limits)
{
    // A format the program does not know costs what the unnamed formats cost.
    const auto format = static_cast<ImageHeader::Format>(static_cast<std::int32_t>(planned.format));
    const cost::DecodePlan plan{format, std::min(planned.declaredPixels, limits.maxPixels)};
    return std::chrono::duration_cast<Clock::duration>(cost::DecodeWallLimit(plan) * limits.timeScale);
}

// What the child wrote in `text`, up to its first NUL and never past the field, each control
// character shown as '?': it goes to the terminal and into the detail line. A decoder's words
// are English: for them, any byte past ASCII is shown as '?' too, so that no sequence the
// child made up can change how the line reads.
std::string TextOf(const wire::Report& report, bool asciiOnly)
{
    std::string text(report.text, strnlen(report.text, sizeof report.text));
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (asciiOnly && byte > 0x7F)) {
            c = '?';
        }
    }
    return text;
}

// What the child said of its failure; an errno out of any range errno takes means nothing.
FailureCause CauseOf(const wire::Report& report)
{
    constexpr std::int32_t kLargestErrno = 4095;
    FailureCause cause;
    cause.error = report.error > 0 && report.error <= kLargestErrno ? report.error : 0;
    cause.library = TextOf(report, true);
    return cause;
}

LoadedImage Unreadable(const char* why)
{
    DebugLog(std::string("el proceso de decodificación ") + why);
    return FailedLoad(LoadedImage::Failure::Unreadable);
}

}  // namespace

LoadedImage ReceiveDecode(int socketFd, const ReceiveLimits& limits,
                          const std::function<void()>& dispatchEvents)
{
    const LoadedImage unreadable = FailedLoad(LoadedImage::Failure::Unreadable);
    Clock::time_point deadline = Clock::now() + limits.headerTime;
    bool planned = false;
    // More lines than any decode logs: a child that sends more floods nobody's terminal.
    constexpr int kMaxLogLines = 32;
    int logLines = 0;
    constexpr auto kDispatchPeriod = std::chrono::milliseconds(10);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return Unreadable(planned ? "pasó de su tiempo al decodificar"
                                      : "pasó de su tiempo al leer la cabecera");
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                    std::chrono::milliseconds(1);
        if (dispatchEvents) {
            wait = std::min<std::chrono::milliseconds>(wait, kDispatchPeriod);
        }
        pollfd ready{socketFd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(wait.count()));
        if (polled < 0 && errno != EINTR) {
            return Unreadable("no se pudo esperar");
        }
        if (polled <= 0) {
            if (dispatchEvents) {
                dispatchEvents();
            }
            continue;
        }
        wire::Report report{};
        Attached attached;
        if (!ReceiveWithFd(socketFd, &report, sizeof(report), attached.fd)) {
            return Unreadable("terminó sin responder o respondió sin sentido");
        }
        if (report.kind == wire::ReportKind::Log && attached.fd < 0) {
            if (++logLines <= kMaxLogLines) {
                DebugLog("proceso de decodificación: " + TextOf(report, false));
            }
            continue;
        }
        if (report.kind == wire::ReportKind::Planned && !planned && attached.fd < 0) {
            planned = true;
            deadline = Clock::now() + DecodeTime(report, limits);
            continue;
        }
        if (report.kind != wire::ReportKind::Done) {
            return Unreadable("respondió sin sentido");
        }
        switch (static_cast<LoadedImage::Failure>(report.failure)) {
        case LoadedImage::Failure::None:
            return attached.fd >= 0 ? CopyOut(report, attached.fd, limits) : unreadable;
        case LoadedImage::Failure::TooLarge:
            return FailedLoad(LoadedImage::Failure::TooLarge);
        default: {
            const FailureCause cause = CauseOf(report);
            LoadedImage failed =
                FailedLoad(LoadedImage::Failure::Unreadable, ReportedReason(report.reason, cause));
            failed.cause = cause;
            return failed;
        }
        }
    }
}

}  // namespace vitralis
