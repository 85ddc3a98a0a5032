// The limits a decode runs under, drawn from what the picture's header declares and from what
// each format's decoder was measured to cost here: both sides of the decode child derive them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "imagefiles/header/image_header.h"
#include "imagefiles/readers/decode_image.h"

namespace vitralis::decode_cost {

// What the header said, from which both sides derive the decode's limits.
struct DecodePlan {
    ImageHeader::Format format = ImageHeader::Format::Unknown;
    std::uint64_t declaredPixels = 0;  // 0 where the format declares nothing we read
};

inline DecodePlan PlanFor(const ImageHeader& header)
{
    DecodePlan plan;
    plan.format = header.format;
    if (header.width > 0 && header.height > 0) {
        plan.declaredPixels =
            static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
    }
    return plan;
}

// What one pixel of a decode costs the child, as bench/decode_margin_bench measured it on a
// 16 Mpx photograph (bench/README.md): the address space the decode adds to what the child
// has mapped when it starts (the decoder's picture in its own samples, its 8-bit copy, the copy
// into shared memory; a decoder's own buffers are freed before that copy), and the CPU time on
// one 2.1 GHz core.
struct DecoderCost {
    std::uint64_t bytesPerPixel;
    std::uint64_t nanosecondsPerPixel;
};

inline DecoderCost MeasuredCost(ImageHeader::Format format)
{
    using Format = ImageHeader::Format;
    switch (format) {
    case Format::WebP:
        return {8, 65};
    case Format::Pfm:
        return {28, 115};  // floats, and a flipped copy of them
    case Format::Hdr:
        return {16, 95};
    case Format::Exr:
        return {6, 95};
    case Format::Jpeg2000:
        return {17, 205};
    case Format::Heif:
        return {23, 180};  // a 10-bit HEIC: 22.2 bytes and 177 ns; 8-bit ones and AVIF take less
    default:
        return {6, 60};  // 8- and 16-bit formats: at most 6.1 bytes and 60 ns
    }
}

namespace detail {
// Beyond any size the decoder cap and the memory check let through; keeps the products in range.
inline std::uint64_t BoundedPixels(const DecodePlan& plan)
{
    return std::min<std::uint64_t>(plan.declaredPixels, std::uint64_t{1} << 40);
}
}  // namespace detail

// The CPU time a decode may take: four times what it took here, so that a slower machine
// still decodes real photographs, and two seconds for the decoder's set-up.
inline std::chrono::milliseconds DecodeCpuLimit(const DecodePlan& plan)
{
    if (plan.declaredPixels == 0) {
        return std::chrono::milliseconds(4000);  // formats whose size is not read beforehand
    }
    const std::uint64_t nanoseconds =
        4 * MeasuredCost(plan.format).nanosecondsPerPixel * detail::BoundedPixels(plan);
    return std::chrono::milliseconds(2000 + nanoseconds / 1000000);
}

// The wall-clock time, after which the program kills the child: the CPU time and more, since
// a busy machine gives the child only part of a core. A decoder that spins meets its CPU limit
// first; this one catches a child that waits.
inline std::chrono::milliseconds DecodeWallLimit(const DecodePlan& plan)
{
    return 2 * DecodeCpuLimit(plan) + std::chrono::milliseconds(2000);
}

// The address space a decode may add to what the child has mapped when it starts: one and a
// half times what it took here, and a fixed margin for the decoders' tables and the allocator's
// rounding (all of which took under 3 MiB here).
inline std::uint64_t DecodeAddressSpaceAllowance(const DecodePlan& plan)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    constexpr std::uint64_t kMargin = 96 * kMiB;
    if (plan.declaredPixels == 0) {
        return 640 * kMiB;  // keeps what a decoder may take for an undeclared picture under 1 GiB
    }
    // The image library's decoders, when they load during the decode: they mapped 187 MiB here.
    constexpr std::uint64_t kImageLibraryDecoders = 256 * kMiB;
    const std::uint64_t decoders = ImageLibraryUseFor(plan.format) == ImageLibraryUse::ForWhatOurReaderLeaves
                                       ? kImageLibraryDecoders
                                       : 0;
    return MeasuredCost(plan.format).bytesPerPixel * detail::BoundedPixels(plan) * 3 / 2 + kMargin + decoders;
}

}  // namespace vitralis::decode_cost
