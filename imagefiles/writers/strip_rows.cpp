#include "imagefiles/writers/strip_rows.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vitralis {

StripRows::StripRows(std::size_t rowBytes, int stripRows) : rowBytes_(rowBytes), stripRows_(stripRows) {}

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
    const std::size_t at = waiting_.used;
    // A strip's more, so that the rows carried over from one band to the next fit too.
    waiting_.Reserve(at + static_cast<std::size_t>(rows) * rowBytes_ + (at == 0 ? stripBytes() : 0));
    waiting_.used = at + static_cast<std::size_t>(rows) * rowBytes_;
    return waiting_.data.get() + at;
}

std::size_t StripRows::TakeStrips(bool last)
{
    const std::size_t strips =
        last ? (waiting_.used + stripBytes() - 1) / stripBytes() : waiting_.used / stripBytes();
    const std::size_t moved = std::min(strips * stripBytes(), waiting_.used);
    // What does not fill a strip waits for the next band, at the start of the other buffer.
    std::swap(waiting_, taken_);
    const std::size_t left = taken_.used - moved;
    waiting_.used = 0;
    waiting_.Reserve(left);
    if (left > 0) {
        std::memcpy(waiting_.data.get(), taken_.data.get() + moved, left);
    }
    waiting_.used = left;
    taken_.used = moved;
    return strips;
}

int StripRows::rowsOf(std::size_t i) const
{
    const std::size_t first = i * stripBytes();
    return static_cast<int>(std::min(stripBytes(), taken_.used - first) / rowBytes_);
}

}  // namespace vitralis
