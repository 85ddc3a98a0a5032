// A zoomed-out view of a three-channel patchwork with AVX2, where the machine has it: an edge's
// three channels are the lanes of one register, the fourth kept at zero, so that a patch's
// three integrals are read, weighed and summed at once.
#include <cstring>

#include "engine/patchwork_view.h"
#include "engine/wide_lanes.h"

namespace vitralis {

#if defined(VITRALIS_WIDE_PASS)

bool PatchworkViewRenderer::MachineHasWide()
{
    // Initialised here too, should a renderer be made before the program's constructors ran.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

namespace {

// Entries p[0], p[1], q[0], q[1] as doubles; each is below 2^31.
VITRALIS_AVX2 inline __m256d Entries(const std::uint32_t* p, const std::uint32_t* q)
{
    const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    return _mm256_cvtepi32_pd(_mm_unpacklo_epi64(upper, lower));
}

// Two neighbouring entries of each channel weighed by `w` (w0, w1, w0, w1) and summed:
// (channel 0, 1, 2, 0).
VITRALIS_AVX2 inline __m256d PairSums(const std::uint32_t* c0, const std::uint32_t* c1,
                                      const std::uint32_t* c2, __m256d w)
{
    const __m256d first = _mm256_mul_pd(Entries(c0, c1), w);
    const __m256d last =
        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c2))), w);
    return _mm256_permute4x64_pd(_mm256_hadd_pd(first, last), _MM_SHUFFLE(3, 1, 2, 0));
}

// Each channel's four entries around a point, weighed by `w` and summed: (channel 0, 1, 2, 0).
VITRALIS_AVX2 inline __m256d CornerSums(const std::uint32_t* c0, const std::uint32_t* c1,
                                        const std::uint32_t* c2, std::size_t stride, __m256d w)
{
    const __m256d first = _mm256_hadd_pd(_mm256_mul_pd(Entries(c0, c0 + stride), w),
                                         _mm256_mul_pd(Entries(c1, c1 + stride), w));
    const __m256d last = _mm256_hadd_pd(_mm256_mul_pd(Entries(c2, c2 + stride), w), _mm256_setzero_pd());
    return _mm256_add_pd(_mm256_permute2f128_pd(first, last, 0x20),
                         _mm256_permute2f128_pd(first, last, 0x31));
}

}  // namespace

template <bool Line, bool Whole>
VITRALIS_AVX2 void PatchworkViewRenderer::PassOverRowWide(const PatchworkGeometry& g, const RowPass& pass)
{
    // Per edge: the whole pixel it is in, its pair's weights twice, and where it falls.
    const int* whole = columns_.whole.data();
    const double* along = alongWide_.data();
    const double* inside = columns_.inside.data();
    // Per line: the weights of rows y and y + 1, for two entries each and for a pair.
    const double s = pass.share;
    const __m256d across = _mm256_setr_pd(1.0 - s, 1.0 - s, s, s);
    const __m256d down = _mm256_setr_pd(1.0 - s, s, 1.0 - s, s);
    const std::size_t stride = pass.stride;
    const std::size_t lastRowAt = pass.lastRowAt;
    const std::size_t rowAt = pass.rowAt;
    const std::size_t columnAt = pass.columnAt;
    double* above = pass.above;
    double* line = pass.line;
    const __m256d depth = _mm256_set1_pd(pass.depth);
    const __m256d widthDepth = _mm256_set1_pd(g.patchWidth * pass.depth);
    const __m256d height = _mm256_set1_pd(g.patchHeight);
    // What the patches left of the current one add: down to the line, and as a whole.
    __m256d run = _mm256_setzero_pd();
    __m256d runWhole = _mm256_setzero_pd();
    const int endPatch = std::min(columns_.lastPatch + 1, g.patchCount);
    const int* firstEdge = columns_.firstEdge.data() - columns_.firstPatch;
    for (int j = columns_.firstPatch; j < endPatch; ++j) {
        const std::int16_t* offsets = pass.offsets + static_cast<std::ptrdiff_t>(j) * 3;
        const Integral* it[3];
        LookUp<3>(offsets, j < pass.drawn, it);
        const std::uint32_t* t0 = it[0]->table;
        const std::uint32_t* t1 = it[1]->table;
        const std::uint32_t* t2 = it[2]->table;
        const __m256d linear = _mm256_setr_pd(it[0]->linear, it[1]->linear, it[2]->linear, 0.0);
        const __m256d lin = _mm256_mul_pd(linear, depth);
        for (int u = firstEdge[j]; u < firstEdge[j + 1]; ++u) {
            const std::size_t x = static_cast<std::size_t>(whole[u]);
            const __m256d w = _mm256_loadu_pd(along + 4 * u);
            const __m256d in = _mm256_set1_pd(inside[u]);
            double* a = above + 4 * u;
            if constexpr (Line) {
                const __m256d parts = CornerSums(t0 + rowAt + x, t1 + rowAt + x, t2 + rowAt + x, stride,
                                                 _mm256_mul_pd(across, w));
                _mm256_storeu_pd(line + 4 * u,
                                 _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(a), run), parts),
                                               _mm256_mul_pd(lin, in)));
            }
            if constexpr (Whole) {
                const __m256d parts = PairSums(t0 + lastRowAt + x, t1 + lastRowAt + x, t2 + lastRowAt + x, w);
                _mm256_storeu_pd(
                    a, _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(a), runWhole), parts),
                                     _mm256_mul_pd(linear, _mm256_mul_pd(in, height))));
            }
        }
        if constexpr (Line) {
            run =
                _mm256_add_pd(_mm256_add_pd(run, PairSums(t0 + columnAt, t1 + columnAt, t2 + columnAt, down)),
                              _mm256_mul_pd(linear, widthDepth));
        }
        if constexpr (Whole) {
            runWhole = _mm256_add_pd(runWhole, _mm256_setr_pd(it[0]->total, it[1]->total, it[2]->total, 0.0));
        }
    }
    // Edges past the result's end: every patch of the row is left of them.
    if (columns_.lastPatch == g.patchCount) {
        for (int u = firstEdge[g.patchCount]; u < firstEdge[g.patchCount + 1]; ++u) {
            double* a = above + 4 * u;
            if constexpr (Line) {
                _mm256_storeu_pd(line + 4 * u, _mm256_add_pd(_mm256_loadu_pd(a), run));
            }
            if constexpr (Whole) {
                _mm256_storeu_pd(a, _mm256_add_pd(_mm256_loadu_pd(a), runWhole));
            }
        }
    }
}

namespace {

// The mean of view pixel u, rounded to the nearest (ties to even) as OpenCV converts: the
// differences of the lines of edges above and below it at its two edges.
struct WideMeans {
    const double* upper;
    const double* lower;
    const double* at;
    __m256d all;
    __m256d outside;
    __m256d toMean;
    __m256d before;  // lower - upper at the pixel's left edge

    VITRALIS_AVX2 __m128i Next(int u)
    {
        const __m256d after =
            _mm256_sub_pd(_mm256_loadu_pd(lower + 4 * (u + 1)), _mm256_loadu_pd(upper + 4 * (u + 1)));
        const __m256d sum = _mm256_sub_pd(after, before);
        before = after;
        const __m256d width = _mm256_set1_pd(at[u + 1] - at[u]);
        return _mm256_cvtpd_epi32(
            _mm256_mul_pd(_mm256_sub_pd(_mm256_add_pd(sum, all), _mm256_mul_pd(width, outside)), toMean));
    }
};

}  // namespace

VITRALIS_AVX2 void PatchworkViewRenderer::EmitWide(const double* upper, const double* lower, const double* at,
                                                   int count, double all, double outside, double toMean,
                                                   bool screen, unsigned char* out)
{
    WideMeans means{upper,
                    lower,
                    at,
                    _mm256_set1_pd(all),
                    _mm256_set1_pd(outside),
                    _mm256_set1_pd(toMean),
                    _mm256_sub_pd(_mm256_loadu_pd(lower), _mm256_loadu_pd(upper))};
    // Two pixels at a time, saturated to bytes: blue, green, red and a zero, twice.
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const __m128i threeOfFour = _mm_setr_epi8(0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    int u = 0;
    for (; u + 2 <= count; u += 2) {
        const __m128i first = means.Next(u);
        const __m128i second = means.Next(u + 1);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(first, second), _mm_setzero_si128());
        if (screen) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * static_cast<std::size_t>(u)),
                             _mm_or_si128(bytes, opaque));
        } else {
            const __m128i packed = _mm_shuffle_epi8(bytes, threeOfFour);
            unsigned char* to = out + 3 * static_cast<std::size_t>(u);
            if (u + 2 < count) {  // the next pixels overwrite the last two bytes
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to), packed);
            } else {
                const long long six = _mm_cvtsi128_si64(packed);
                std::memcpy(to, &six, 6);
            }
        }
    }
    if (u < count) {
        const __m128i last = means.Next(u);
        const int pixel =
            _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(last, last), _mm_setzero_si128()));
        if (screen) {
            const int shown = pixel | static_cast<int>(0xff000000u);
            std::memcpy(out + 4 * static_cast<std::size_t>(u), &shown, 4);
        } else {
            std::memcpy(out + 3 * static_cast<std::size_t>(u), &pixel, 3);
        }
    }
}

template void PatchworkViewRenderer::PassOverRowWide<true, true>(const PatchworkGeometry&, const RowPass&);
template void PatchworkViewRenderer::PassOverRowWide<true, false>(const PatchworkGeometry&, const RowPass&);
template void PatchworkViewRenderer::PassOverRowWide<false, true>(const PatchworkGeometry&, const RowPass&);

#else

bool PatchworkViewRenderer::MachineHasWide()
{
    return false;
}

template <bool Line, bool Whole>
void PatchworkViewRenderer::PassOverRowWide(const PatchworkGeometry&, const RowPass&)
{
}

void PatchworkViewRenderer::EmitWide(const double*, const double*, const double*, int, double, double, double,
                                     bool, unsigned char*)
{
}

template void PatchworkViewRenderer::PassOverRowWide<true, true>(const PatchworkGeometry&, const RowPass&);
template void PatchworkViewRenderer::PassOverRowWide<true, false>(const PatchworkGeometry&, const RowPass&);
template void PatchworkViewRenderer::PassOverRowWide<false, true>(const PatchworkGeometry&, const RowPass&);

#endif

}  // namespace vitralis
