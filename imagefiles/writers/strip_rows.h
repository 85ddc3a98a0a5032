// An image's rows, taken band by band, regrouped into strips of a fixed height: the rows taken
// wait in one buffer of a ring until they fill strips, which stay there while threads work on
// them as the next bands fill the next buffers. No buffer shrinks or clears its bytes: a run
// writes every row once.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace vitralis {

class StripRows {
public:
    // Whole strips taken stay valid for `buffers` - 1 more takes (at least 2 buffers).
    StripRows(std::size_t rowBytes, int stripRows, int buffers = 2);

    // Room for `rows` more rows after those waiting, for the caller to fill (from any threads)
    // before the next call. Throws std::bad_alloc without memory.
    unsigned char* Append(int rows);

    // Some strips of those taken, which stay where they are until their buffer's turn comes
    // round again.
    struct Taken {
        const unsigned char* data = nullptr;
        std::size_t bytes = 0;
        std::size_t stripBytes = 0;
        std::size_t rowBytes = 0;
        std::size_t strips = 0;
        const unsigned char* strip(std::size_t i) const { return data + i * stripBytes; }
        // How many rows strip i has.
        int rowsOf(std::size_t i) const;
    };

    // Leaves the whole strips among the rows waiting (with `last`, the short last one too)
    // where they are, and moves what is left to the next buffer for Append; those strips stay
    // valid until the buffers - 1'th call after this one.
    Taken TakeStrips(bool last);

    // Those of the last take.
    const unsigned char* strip(std::size_t i) const { return taken_.strip(i); }
    int rowsOf(std::size_t i) const { return taken_.rowsOf(i); }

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
    std::vector<Buffer> ring_;
    std::size_t waiting_ = 0;  // the buffer Append fills
    Taken taken_;
};

}  // namespace vitralis
