#include "imagefiles/writers/strip_rows.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vitralis {

StripRows::StripRows(std::size_t rowBytes, int stripRows, int buffers)
    : rowBytes_(rowBytes), stripRows_(stripRows), ring_(static_cast<std::size_t>(std::max(buffers, 2)))
{
}

void StripRows::Buffer::Reserve(std::size_t bytes)
{
    if (bytes <= capacity) {
        return;
    }
    // Not zeroed: each byte is written before it is read.
    std::unique_ptr<unsigned char[]> grown(new unsigned char[bytes]);
    if (used > 0) {
        std::memcpy(grown.get(), data.get(), used);
    }
    data = std::move(grown);
    capacity = bytes;
}

unsigned char* StripRows::Append(int rows)
{
    Buffer& waiting = ring_[waiting_];
    const std::size_t at = waiting.used;
    // A strip's more, so that the rows carried over from one band to the next fit too.
    waiting.Reserve(at + static_cast<std::size_t>(rows) * rowBytes_ + (at == 0 ? stripBytes() : 0));
    waiting.used = at + static_cast<std::size_t>(rows) * rowBytes_;
    return waiting.data.get() + at;
}

StripRows::Taken StripRows::TakeStrips(bool last)
{
    Buffer& taken = ring_[waiting_];
    const std::size_t strips =
        last ? (taken.used + stripBytes() - 1) / stripBytes() : taken.used / stripBytes();
    const std::size_t moved = std::min(strips * stripBytes(), taken.used);
    // What does not fill a strip waits for the next band, at the start of the next buffer.
    waiting_ = (waiting_ + 1) % ring_.size();
    Buffer& next = ring_[waiting_];
    const std::size_t left = taken.used - moved;
    next.used = 0;
    next.Reserve(left);
    if (left > 0) {
        std::memcpy(next.data.get(), taken.data.get() + moved, left);
    }
    next.used = left;
    taken.used = moved;
    taken_ = Taken{taken.data.get(), moved, stripBytes(), rowBytes_, strips};
    return taken_;
}

int StripRows::Taken::rowsOf(std::size_t i) const
{
    const std::size_t first = i * stripBytes;
    return static_cast<int>(std::min(stripBytes, bytes - first) / rowBytes);
}

}  // namespace vitralis
