// The program's side of the decode child's protocol, against a child that says anything: any
// reports, with or without shared memory of any size and any seals. Whatever it sends, the
// load ends with a failure or a picture within the program's own limits, with at most an RGB
// colour profile under the cap, and never faults.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "imagefiles/decode/decode_wire.h"
#include "imagefiles/decode/fd_passing.h"
#include "imagefiles/decode/receive_decode.h"
#include "imagefiles/readers/icc_profile_reader.h"

namespace {

constexpr std::uint64_t kMaxPixels = 1 << 16;

// A memfd of a size and with seals the input chooses, filled from the input; -1 for none.
int SharedMemory(FuzzedDataProvider& input)
{
    const int kind = input.ConsumeIntegralInRange(0, 4);
    if (kind == 0) {
        return -1;
    }
    const int fd = memfd_create("fuzz-report", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    const std::size_t size = input.ConsumeIntegralInRange<std::size_t>(0, 3 * kMaxPixels + 64);
    const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(size);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), 0) < 0)) {
        std::abort();
    }
    const int seals[] = {0, 0, F_SEAL_SHRINK, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL,
                         F_SEAL_SHRINK | F_SEAL_WRITE};
    if (seals[kind] != 0 && fcntl(fd, F_ADD_SEALS, seals[kind]) != 0) {
        std::abort();
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        std::abort();
    }
    for (int message = 0; message < 4 && input.remaining_bytes() > 0; ++message) {
        vitralis::decode_wire::Report report{};
        const std::vector<std::uint8_t> fields = input.ConsumeBytes<std::uint8_t>(sizeof(report));
        std::copy(fields.begin(), fields.end(), reinterpret_cast<std::uint8_t*>(&report));
        const int shared = SharedMemory(input);
        vitralis::SendWithFd(ends[1], &report, sizeof(report), shared);
        if (shared >= 0) {
            close(shared);
        }
    }
    close(ends[1]);  // the child is gone once it has spoken
    vitralis::ReceiveLimits limits;
    limits.headerTime = std::chrono::milliseconds(100);
    limits.maxPixels = kMaxPixels;
    const vitralis::LoadedImage loaded = vitralis::ReceiveDecode(ends[0], limits, {});
    close(ends[0]);
    if (!loaded.image.empty() && (loaded.image.type() != CV_8UC3 || loaded.image.total() > kMaxPixels)) {
        std::abort();
    }
    // What the child said of a failure reaches the detail line: within its field, printable
    // ASCII only, and a failed read only with an errno.
    const vitralis::FailureCause& cause = loaded.cause;
    if (cause.library.size() > vitralis::decode_wire::kTextBytes ||
        std::any_of(cause.library.begin(), cause.library.end(),
                    [](char c) {
                        return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E;
                    }) ||
        cause.error < 0 || cause.error > 4095 ||
        (loaded.reason == vitralis::UnreadableReason::ReadFailed && cause.error == 0)) {
        std::abort();
    }
    // A profile comes with a picture only, and only an RGB one under the cap.
    if (!loaded.iccProfile.empty() &&
        (loaded.image.empty() || !vitralis::IsRgbIccProfile(loaded.iccProfile))) {
        std::abort();
    }
    return 0;
}
