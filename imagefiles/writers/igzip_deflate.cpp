/*
 * Compresses one piece of input with igzip into the caller's vector and returns the count of bytes
 * made. Each thread keeps its own level buffer, aligned to 4096 bytes and reused from call to
 * call. Input beyond 1 GiB is fed in pieces, and output is asked for in windows of at most 1 GiB,
 * with the vector doubling when it is full. The call ends when igzip's state shows the ending
 * asked for: a sync flush's block boundary, or the stream's end.
 */
#include "imagefiles/writers/igzip_deflate.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include <isa-l/igzip_lib.h>

namespace vitralis {

namespace {

// igzip counts a call's input in 32 bits: longer input is fed in pieces.
constexpr std::size_t kMaxCallBytes = std::size_t{1} << 30;
constexpr std::size_t kLevelBufferAlignment = 4096;

// Levels 1 to 3 take igzip's default level buffer size; any other level gets none, so the stream
// runs without one.
std::size_t LevelBufferBytes(int level)
{
    switch (level) {
    case 1:
        return ISAL_DEF_LVL1_DEFAULT;
    case 2:
        return ISAL_DEF_LVL2_DEFAULT;
    case 3:
        return ISAL_DEF_LVL3_DEFAULT;
    default:
        return 0;
    }
}

}  // namespace

std::optional<std::size_t> IgzipDeflate(const unsigned char* in, std::size_t size,
                                        const unsigned char* dictionary, std::size_t dictionaryBytes,
                                        int level, DeflateEnd end, std::vector<unsigned char>& out)
{
    try {
        // One a thread, kept: the writers' threads compress piece after piece. igzip lays its
        // tables out from the buffer's alignment, and how much it takes into a block with them:
        // a buffer aligned alike everywhere makes the same bytes from the same rows.
        thread_local std::vector<unsigned char> levelStorage;
        const std::size_t levelBytes = LevelBufferBytes(level);
        levelStorage.resize(levelBytes + kLevelBufferAlignment);
        // Rounds up to the next multiple of 4096; the outer modulo gives zero, not 4096, when the
        // storage is already aligned.
        unsigned char* const levelBuffer =
            levelStorage.data() +
            (kLevelBufferAlignment -
             reinterpret_cast<std::uintptr_t>(levelStorage.data()) % kLevelBufferAlignment) %
                kLevelBufferAlignment;

        isal_zstream stream;
        isal_deflate_init(&stream);
        stream.level = static_cast<std::uint32_t>(level);
        stream.level_buf = levelBytes == 0 ? nullptr : levelBuffer;
        stream.level_buf_size = static_cast<std::uint32_t>(levelBytes);
        stream.gzip_flag = end == DeflateEnd::Zlib ? IGZIP_ZLIB : IGZIP_DEFLATE;
        if (dictionaryBytes > 0 &&
            isal_deflate_set_dict(&stream, const_cast<unsigned char*>(dictionary),
                                  static_cast<std::uint32_t>(dictionaryBytes)) != COMP_OK) {
            return std::nullopt;
        }
        // Pieces are at most 1 GiB, so 2.5 GiB goes as 1, 1 and 0.5, and only the last piece asks
        // for the flush or the stream's end.
        std::size_t fed = 0;
        const auto feed = [&] {
            const std::size_t piece = std::min(size - fed, kMaxCallBytes);
            stream.next_in = const_cast<unsigned char*>(in + fed);
            stream.avail_in = static_cast<std::uint32_t>(piece);
            fed += piece;
            const bool last = fed == size;
            stream.flush = last && end == DeflateEnd::Sync ? SYNC_FLUSH : NO_FLUSH;
            stream.end_of_stream = last && end != DeflateEnd::Sync ? 1 : 0;
        };
        feed();
        // A first guess that never shrinks out: 10000 bytes of input make room for 6024.
        out.resize(std::max(out.size(), size / 2 + 1024));
        std::size_t produced = 0;
        for (;;) {
            stream.next_out = out.data() + produced;
            stream.avail_out = static_cast<std::uint32_t>(std::min(out.size() - produced, kMaxCallBytes));
            if (isal_deflate(&stream) != COMP_OK) {
                return std::nullopt;
            }
            produced = static_cast<std::size_t>(stream.next_out - out.data());
            // When a piece is consumed and more input is left, the next piece is fed before the
            // test for the end.
            if (stream.avail_in == 0 && fed < size) {
                feed();
                continue;
            }
            const bool done = end == DeflateEnd::Sync
                                  ? stream.avail_in == 0 && stream.internal_state.state == ZSTATE_NEW_HDR
                                  : stream.internal_state.state == ZSTATE_END;
            if (done) {
                return produced;
            }
            // The vector doubles only when it is wholly full; a full 1 GiB window with room beyond
            // it just moves on.
            if (stream.avail_out == 0 && produced == out.size()) {
                out.resize(out.size() * 2);
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;  // no memory
    }
}

}  // namespace vitralis
