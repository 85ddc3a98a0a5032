/*
 * Works out PNG's Sub filter for one row: each output byte is the input byte less the same
 * channel's byte one pixel to its left, and BGR or BGRA samples come out as RGB or RGBA in the
 * same pass. The scalar loop can start at any pixel, so each vector path handles the bulk of the
 * row 16 bytes at a time and leaves the last pixels to it. Grey uses SSE2, and colour uses SSSE3
 * only when the processor reports it.
 */
#include "imagefiles/writers/png_sub_filter.h"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VITRALIS_X86 1
#endif

namespace vitralis {

namespace {

constexpr unsigned char kSubFilter = 1;

// From pixel `first` on; every pixel before it is read as the one to its left.
void ScalarFrom(const unsigned char* row, int first, int width, int channels, unsigned char* out)
{
    if (channels == 1) {
        for (int x = first; x < width; ++x) {
            // Pixel 0 has no left neighbour, so its byte is copied unchanged.
            out[x] = static_cast<unsigned char>(row[x] - (x > 0 ? row[x - 1] : 0));
        }
        return;
    }
    for (int x = first; x < width; ++x) {
        const unsigned char* p = row + static_cast<std::ptrdiff_t>(x) * channels;
        unsigned char* o = out + static_cast<std::ptrdiff_t>(x) * channels;
        const bool left = x > 0;
        // The red sample p[2] goes first, so the channel swap and the subtraction happen together.
        o[0] = static_cast<unsigned char>(p[2] - (left ? p[2 - channels] : 0));
        o[1] = static_cast<unsigned char>(p[1] - (left ? p[1 - channels] : 0));
        o[2] = static_cast<unsigned char>(p[0] - (left ? p[-channels] : 0));
        if (channels == 4) {
            o[3] = static_cast<unsigned char>(p[3] - (left ? p[-1] : 0));
        }
    }
}

#ifdef VITRALIS_X86

// Grey needs no swap: SSE2, which every x86-64 processor has.
void GreySse2(const unsigned char* row, int width, unsigned char* out)
{
    // Pixel 0 is copied and the loop starts at 1, so `row + x - 1` never reads before the row.
    int x = 1;
    out[0] = row[0];
    for (; x + 16 <= width; x += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_sub_epi8(here, left));
    }
    // With width 40, the vector steps cover pixels 1 to 32 and this loop does 33 to 39.
    ScalarFrom(row, x, width, 1, out);
}

// 16 bytes less the 16 a pixel before, then each pixel's first and third byte swapped: five
// BGR pixels (the 16th byte is rewritten by the next step) or four BGRA ones a step.
__attribute__((target("ssse3"))) void ColourSsse3(const unsigned char* row, int width, int channels,
                                                  unsigned char* out)
{
    const __m128i swap = channels == 3 ? _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15)
                                       : _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const int step = channels == 3 ? 5 : 4;
    const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(width) * channels;
    // Pixel 0 is done here because the vector load would need a pixel before it.
    ScalarFrom(row, 0, width < 1 ? 0 : 1, channels, out);
    int x = 1;
    // For BGR with width 10 (30 bytes), x=1 loads bytes 3 to 18; at x=6, 18+16 is more than 30, so
    // the scalar loop does pixels 6 to 9.
    for (; static_cast<std::ptrdiff_t>(x) * channels + 16 <= rowBytes; x += step) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(x) * channels;
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at - channels));
        const __m128i filtered = _mm_shuffle_epi8(_mm_sub_epi8(here, left), swap);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), filtered);
    }
    ScalarFrom(row, x, width, channels, out);
}

bool HasSsse3()
{
    // The function-local static runs the processor query only once.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

#endif

}  // namespace

void SubFilterRowScalar(const unsigned char* row, int width, int channels, unsigned char* out)
{
    out[0] = kSubFilter;
    ScalarFrom(row, 0, width, channels, out + 1);
}

void SubFilterRow(const unsigned char* row, int width, int channels, unsigned char* out)
{
    out[0] = kSubFilter;
    SubFilterSamples(row, width, channels, out + 1);
}

void SubFilterSamples(const unsigned char* row, int width, int channels, unsigned char* out)
{
#ifdef VITRALIS_X86
    // A width above 0 is needed because GreySse2 writes out[0] unconditionally.
    if (channels == 1 && width > 0) {
        GreySse2(row, width, out);
        return;
    }
    if (channels != 1 && HasSsse3()) {
        ColourSsse3(row, width, channels, out);
        return;
    }
#endif
    ScalarFrom(row, 0, width, channels, out);
}

}  // namespace vitralis
