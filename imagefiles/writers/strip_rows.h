// An image's rows, taken band by band, regrouped into strips of a fixed height: the rows taken
// wait in one buffer until they fill strips, which move to another while threads work on them.
// Neither buffer shrinks or clears its bytes: a run writes every row once.
#pragma once

#include <cstddef>
#include <memory>

namespace vitralis {

class StripRows {
public:
    StripRows(std::size_t rowBytes, int stripRows);

    // Room for `rows` more rows after those waiting, for the caller to fill (from any threads)
    // before the next call. Throws std::bad_alloc without memory.
    unsigned char* Append(int rows);

    // Moves the whole strips among the rows waiting (with `last`, the short last one too) out
    // of the way of Append, and tells how many; those rows stay valid until the next call.
    std::size_t TakeStrips(bool last);

    const unsigned char* strip(std::size_t i) const { return taken_.data.get() + i * stripBytes(); }
    // How many rows strip i of those taken has.
    int rowsOf(std::size_t i) const;

private:
    struct Buffer {
        std::unique_ptr<unsigned char[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
        void Reserve(std::size_t bytes);  // keeps what is used
    };

    std::size_t stripBytes() const { return rowBytes_ * static_cast<std::size_t>(stripRows_); }

    std::size_t rowBytes_;
    int stripRows_;
    Buffer waiting_;
    Buffer taken_;
};

}  // namespace vitralis
