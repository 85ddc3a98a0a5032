// What the program and its decode child say to each other over their socket. The child is
// not trusted: the program checks every field it reads here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vitralis::decode_wire {

// The descriptor number the child finds its socket under.
inline constexpr int kSocketFd = 3;

// The one request: a byte, with the opened picture attached.
using Request = char;

enum class ReportKind : std::uint32_t {
    Planned = 1,  // the header was accepted; the decoder starts now
    Done = 2,     // the result: a failure, or the pixels in the attached shared memory
    Log = 3,      // a line of the debug log, in `text`, sent only when the child is asked for it
};

// The bytes of `text`: a failed Done's decoder words, or a Log line; NUL-padded.
inline constexpr std::size_t kTextBytes = 240;

struct Report {
    ReportKind kind;
    std::uint32_t failure;         // LoadedImage::Failure, for Done
    std::uint32_t reason;          // UnreadableReason, for a Done that failed Unreadable
    std::uint32_t format;          // ImageHeader::Format, for Planned
    std::uint64_t declaredPixels;  // for Planned
    std::int32_t rows;             // for a Done without failure: the picture, CV_8UC3, rows packed
    std::int32_t cols;
    std::uint32_t profileBytes;  // for a Done without failure: the ICC profile right after the pixels
    std::int32_t error;          // for a failed Done: the errno the decode met, 0 for none
    char text[kTextBytes];       // for a failed Done or a Log
};

}  // namespace vitralis::decode_wire
