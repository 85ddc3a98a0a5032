// What the program and its decode child say to each other over their socket, and the limits
// both sides derive from a picture's declared size.
#pragma once

#include <chrono>
#include <cstdint>

namespace vitralis::decode_protocol {

// The descriptor number the child finds its socket under.
inline constexpr int kSocketFd = 3;

enum class ReportKind : std::uint32_t {
    Planned = 1,  // the header was accepted; the decoder starts now
    Done = 2,     // the result: a failure, or the pixels in the attached shared memory
};

struct Report {
    ReportKind kind;
    std::uint32_t failure;  // LoadedImage::Failure, for Done
    std::uint64_t declaredPixels;
    std::int32_t rows;  // for a Done without failure: the picture, CV_8UC3, rows packed
    std::int32_t cols;
};

// The CPU time a decode may take. A picture's pixels are decoded in well under 20 ns each
// by every decoder we link; the allowance is a few times that, so that a slow machine still
// decodes real photographs.
inline std::chrono::milliseconds DecodeCpuLimit(std::uint64_t declaredPixels)
{
    if (declaredPixels == 0) {
        return std::chrono::milliseconds(4000);  // formats whose size is not read beforehand
    }
    const std::uint64_t pixels =
        declaredPixels < (std::uint64_t{1} << 32) ? declaredPixels : std::uint64_t{1} << 32;
    return std::chrono::milliseconds(2000 + pixels / 20000);
}

// The wall-clock time, after which the program kills the child: the CPU time and more, since
// a busy machine gives the child only part of a core. A decoder that spins meets its CPU limit
// first; this one catches a child that waits.
inline std::chrono::milliseconds DecodeWallLimit(std::uint64_t declaredPixels)
{
    return 2 * DecodeCpuLimit(declaredPixels) + std::chrono::milliseconds(2000);
}

// The address space the decode may add to what the child has mapped when it starts. The
// decoded picture is held twice (the decoder's image, then its copy into shared memory),
// and decoders keep up to about as much again (progressive JPEG coefficients, alpha planes).
inline std::uint64_t DecodeAddressSpaceAllowance(std::uint64_t declaredPixels)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    constexpr std::uint64_t kMargin = 96 * kMiB;
    if (declaredPixels == 0) {
        return 640 * kMiB;
    }
    return 3 * 3 * declaredPixels + kMargin;
}

}  // namespace vitralis::decode_protocol
