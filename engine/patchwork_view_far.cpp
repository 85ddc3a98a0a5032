// A view of a three-channel patchwork zoomed out far, with AVX2 where the machine has it, in
// single precision: eight lanes at a time. Floats cannot hold sums over the whole result, so a
// pixel's sum is never a difference of such sums: along a line of edges each pixel takes the
// difference of its two edges inside their patches, and down the view each pixel keeps the
// part of it below the last line (below_), which the next line completes.
#include <cstring>

#include "engine/patchwork_view.h"
#include "engine/wide_lanes.h"

namespace vitralis {

// A pass over a patch row: up to two of its lines of edges, and the view rows they end.
struct PatchworkViewRenderer::FarPass {
    const std::int16_t* offsets = nullptr;
    int drawn = 0;
    std::size_t stride = 0;
    std::size_t lastRowAt = 0;
    struct Line {
        // Where in each table its row starts, and its last column's entry.
        std::size_t rowAt = 0;
        std::size_t columnAt = 0;
        float share = 0.0F;
        float depth = 0.0F;
        // Where the sums of the view row ending at it go, or none for the view's first line.
        float* sums = nullptr;
    };
    Line line[2];
};

bool PatchworkViewRenderer::FarOut(const PatchworkGeometry& g, double scale)
{
    // A float is off by up to 2^-24 of the largest entry at each step, a few tens of steps for a
    // pixel; far enough out, that stays under a fifth of a grey level of its mean.
    const double largest = 255.0 * g.patchWidth * g.patchHeight;
    return largest < 16777216.0 && 1.0 / (scale * scale) >= 1e-5 * largest;
}

#if defined(VITRALIS_WIDE_PASS)

namespace {

// Two neighbouring entries of each of a and b: (a[0], a[1], b[0], b[1]).
inline __m128i TwoPairs(const std::uint32_t* a, const std::uint32_t* b)
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

// (a0 + a1, a2 + a3, b0 + b1, b2 + b3) of the two weighed pairs: a channel's share each.
VITRALIS_AVX2 inline __m128 PairSums(__m128 a, __m128 b)
{
    return _mm_hadd_ps(a, b);
}

// A view row from its pixels' sums, four lanes each: each mean rounded to the nearest (ties to
// even) and saturated, what a pixel covers outside the result counted as the background.
VITRALIS_AVX2 void EmitRow(const float* sums, const float* width, int count, float all, float outside,
                           float toMean, bool screen, unsigned char* out)
{
    const __m256 background = _mm256_set1_ps(all);
    const __m256 outsideRow = _mm256_set1_ps(outside);
    const __m256 scale = _mm256_set1_ps(toMean);
    // Pixels k and k + 1, rounded, in the lanes of each half.
    const auto rounded = [&](std::size_t k) VITRALIS_AVX2 {
        const __m256 base =
            _mm256_sub_ps(background, _mm256_mul_ps(_mm256_loadu_ps(width + 4 * k), outsideRow));
        return _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(sums + 4 * k), base), scale));
    };
    const __m256i firstOfEachHalf = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
    const auto means = [&](std::size_t k) VITRALIS_AVX2 {  // the same as eight bytes
        const __m256i two = rounded(k);
        const __m256i words = _mm256_packs_epi32(two, two);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), firstOfEachHalf);
        return static_cast<unsigned long long>(_mm_cvtsi128_si64(_mm256_castsi256_si128(bytes)));
    };
    std::size_t k = 0;
    const auto n = static_cast<std::size_t>(count);
    if (screen) {
        // Four pixels at a time, to one store.
        const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
        const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
        for (; k + 4 <= n; k += 4) {
            const __m256i words = _mm256_packs_epi32(rounded(k), rounded(k + 2));
            const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), inOrder);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k),
                             _mm_or_si128(_mm256_castsi256_si128(bytes), opaque));
        }
        for (; k + 2 <= n; k += 2) {
            const unsigned long long shown = means(k) | 0xff000000ff000000ULL;
            std::memcpy(out + 4 * k, &shown, 8);
        }
        if (k < n) {  // the sums and widths have room for one more pixel
            const auto shown = static_cast<std::uint32_t>(means(k)) | 0xff000000u;
            std::memcpy(out + 4 * k, &shown, 4);
        }
        return;
    }
    for (; k + 2 <= n; k += 2) {
        const unsigned long long two = means(k);
        const unsigned long long packed = (two & 0xffffffULL) | (two >> 32 & 0xffffffULL) << 24;
        std::memcpy(out + 3 * k, &packed, 6);
    }
    if (k < n) {
        const unsigned long long one = means(k);
        std::memcpy(out + 3 * k, &one, 3);
    }
}

}  // namespace

// With Lines, one or two lines of edges: each pixel before a line ends there, and begins its
// part below it; with Whole, the row as a whole, which every pixel past the row covers to its
// bottom. Edges in one patch go two at a time, one in each half of the registers; two lines of
// a row share each patch's lookup.
template <int Lines, bool Whole>
VITRALIS_AVX2 void PatchworkViewRenderer::PassFar(const PatchworkGeometry& g, const FarPass& pass)
{
    static_assert(Lines >= 0 && Lines <= 2);
    const int* whole = columns_.whole.data();
    const float* along = alongFar_.data();
    const float* inside = insideFar_.data();
    // Copied, so that the compiler keeps them in registers: the stores below may alias pass.
    float* __restrict below = below_.data();
    const std::size_t stride = pass.stride;
    const std::size_t lastRowAt = pass.lastRowAt;
    const std::int16_t* offsets = pass.offsets;
    const int drawn = pass.drawn;
    const __m256 height = _mm256_set1_ps(static_cast<float>(g.patchHeight));
    // Per line: the weights of rows y and y + 1, for two entries of two channels, then for
    // two of one, then for the last column's two.
    struct Weights {
        std::size_t rowAt;
        std::size_t columnAt;
        float* __restrict sums;
        __m256 upper;
        __m256 lower;
        __m256 down;
        __m128 downPair;
        __m256 depth;
        __m128 widthDepth;
    };
    Weights w[2] = {};
    for (int l = 0; l < Lines; ++l) {
        const FarPass::Line& line = pass.line[l];
        const float s = line.share;
        w[l] = {line.rowAt,
                line.columnAt,
                line.sums,
                _mm256_set1_ps(1 - s),
                _mm256_set1_ps(s),
                _mm256_setr_ps(1 - s, 1 - s, s, s, 1 - s, 1 - s, s, s),
                _mm_setr_ps(1 - s, s, 1 - s, s),
                _mm256_set1_ps(line.depth),
                _mm_set1_ps(static_cast<float>(g.patchWidth) * line.depth)};
    }
    // The value at the last edge, inside its patch; once past a patch, less that patch.
    __m128 last[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
    __m128 lastWhole = _mm_setzero_ps();
    // Edges u and u + 1, both past the first: their values at the lines and at the row's bottom.
    const auto twoEdges = [&](int u, const __m256* at, __m256 atWhole) VITRALIS_AVX2 {
        const auto k = static_cast<std::size_t>(u) - 1;  // the pixels ending at them
        float* b = below + 4 * k;
        __m256 part[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
        for (int l = 0; l < Lines; ++l) {
            part[l] = _mm256_sub_ps(at[l], _mm256_insertf128_ps(_mm256_castps128_ps256(last[l]),
                                                                _mm256_castps256_ps128(at[l]), 1));
            last[l] = _mm256_extractf128_ps(at[l], 1);
        }
        __m256 next = _mm256_loadu_ps(b);
        if constexpr (Lines >= 1) {
            if (w[0].sums != nullptr) {
                _mm256_storeu_ps(w[0].sums + 4 * k, _mm256_add_ps(next, part[0]));
            }
            next = _mm256_sub_ps(_mm256_setzero_ps(), part[0]);
        }
        if constexpr (Lines == 2) {
            _mm256_storeu_ps(w[1].sums + 4 * k, _mm256_add_ps(next, part[1]));
            next = _mm256_sub_ps(_mm256_setzero_ps(), part[1]);
        }
        if constexpr (Whole) {
            next = _mm256_add_ps(
                next, _mm256_sub_ps(atWhole, _mm256_insertf128_ps(_mm256_castps128_ps256(lastWhole),
                                                                  _mm256_castps256_ps128(atWhole), 1)));
            lastWhole = _mm256_extractf128_ps(atWhole, 1);
        }
        _mm256_storeu_ps(b, next);
    };
    // One edge: the same in the lower half.
    const auto oneEdge = [&](int u, const __m128* at, __m128 atWhole) VITRALIS_AVX2 {
        if (u > 0) {
            const auto k = static_cast<std::size_t>(u) - 1;
            float* b = below + 4 * k;
            __m128 next = _mm_loadu_ps(b);
            if constexpr (Lines >= 1) {
                const __m128 part = _mm_sub_ps(at[0], last[0]);
                if (w[0].sums != nullptr) {
                    _mm_storeu_ps(w[0].sums + 4 * k, _mm_add_ps(next, part));
                }
                next = _mm_sub_ps(_mm_setzero_ps(), part);
            }
            if constexpr (Lines == 2) {
                const __m128 part = _mm_sub_ps(at[1], last[1]);
                _mm_storeu_ps(w[1].sums + 4 * k, _mm_add_ps(next, part));
                next = _mm_sub_ps(_mm_setzero_ps(), part);
            }
            if constexpr (Whole) {
                next = _mm_add_ps(next, _mm_sub_ps(atWhole, lastWhole));
            }
            _mm_storeu_ps(b, next);
        }
        for (int l = 0; l < Lines; ++l) {
            last[l] = at[l];
        }
        lastWhole = atWhole;
    };
    const int endPatch = std::min(columns_.lastPatch + 1, g.patchCount);
    const int* firstEdge = columns_.firstEdge.data() - columns_.firstPatch;
    for (int j = columns_.firstPatch; j < endPatch; ++j) {
        const Integral* it[3];
        LookUp<3>(offsets + static_cast<std::ptrdiff_t>(j) * 3, j < drawn, it);
        const std::uint32_t* t0 = it[0]->table;
        const std::uint32_t* t1 = it[1]->table;
        const std::uint32_t* t2 = it[2]->table;
        const __m128 linear =
            _mm_setr_ps(it[0]->linearSingle, it[1]->linearSingle, it[2]->linearSingle, 0.0F);
        const __m256 linear2 = _mm256_set_m128(linear, linear);
        const __m256 linearWhole = _mm256_mul_ps(linear2, height);
        __m256 linearDown[2] = {};
        for (int l = 0; l < Lines; ++l) {
            linearDown[l] = _mm256_mul_ps(linear2, w[l].depth);
        }
        // The values at edge u, or at u and u + 1 (`two`), in the lanes of each half.
        const auto valuesAt = [&](int u, bool two, __m256* at, __m256& atWhole) VITRALIS_AVX2 {
            const std::size_t x = static_cast<std::size_t>(whole[u]);
            const std::size_t y = two ? static_cast<std::size_t>(whole[u + 1]) : x;
            const __m256 pair = _mm256_loadu_ps(along + 4 * u);
            const __m256 in = _mm256_loadu_ps(inside + 4 * u);
            for (int l = 0; l < Lines; ++l) {
                const std::size_t p = w[l].rowAt + x;
                const std::size_t q = w[l].rowAt + y;
                const __m256i rowY = _mm256_inserti128_si256(_mm256_castsi128_si256(TwoPairs(t0 + p, t1 + p)),
                                                             TwoPairs(t0 + q, t1 + q), 1);
                const __m256i rowNext = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(TwoPairs(t0 + p + stride, t1 + p + stride)),
                    TwoPairs(t0 + q + stride, t1 + q + stride), 1);
                const __m256i third =
                    _mm256_inserti128_si256(_mm256_castsi128_si256(TwoPairs(t2 + p, t2 + p + stride)),
                                            TwoPairs(t2 + q, t2 + q + stride), 1);
                const __m256 first = _mm256_add_ps(
                    _mm256_mul_ps(_mm256_cvtepi32_ps(rowY), _mm256_mul_ps(pair, w[l].upper)),
                    _mm256_mul_ps(_mm256_cvtepi32_ps(rowNext), _mm256_mul_ps(pair, w[l].lower)));
                const __m256 lastTwo =
                    _mm256_mul_ps(_mm256_cvtepi32_ps(third), _mm256_mul_ps(pair, w[l].down));
                at[l] = _mm256_add_ps(
                    _mm256_hadd_ps(first, _mm256_add_ps(lastTwo, _mm256_permute_ps(lastTwo, 0x4e))),
                    _mm256_mul_ps(linearDown[l], in));
            }
            if constexpr (Whole) {
                const std::size_t p = lastRowAt + x;
                const std::size_t q = lastRowAt + y;
                const __m256i firstTwo = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(TwoPairs(t0 + p, t1 + p)), TwoPairs(t0 + q, t1 + q), 1);
                const __m256i third = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t2 + p))),
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t2 + q)), 1);
                atWhole = _mm256_add_ps(_mm256_hadd_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(firstTwo), pair),
                                                       _mm256_mul_ps(_mm256_cvtepi32_ps(third), pair)),
                                        _mm256_mul_ps(linearWhole, in));
            }
        };
        __m256 at[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
        __m256 atWhole = _mm256_setzero_ps();
        const auto single = [&](int u) VITRALIS_AVX2 {
            valuesAt(u, false, at, atWhole);
            __m128 lower[2] = {_mm256_castps256_ps128(at[0]), _mm256_castps256_ps128(at[1])};
            oneEdge(u, lower, _mm256_castps256_ps128(atWhole));
        };
        int u = firstEdge[j];
        const int end = firstEdge[j + 1];
        if (u == 0 && u < end) {  // the view's first edge ends no pixel
            single(u++);
        }
        for (; u + 2 <= end; u += 2) {
            valuesAt(u, true, at, atWhole);
            twoEdges(u, at, atWhole);
        }
        if (u < end) {
            single(u);
        }
        for (int l = 0; l < Lines; ++l) {
            const std::size_t c = w[l].columnAt;
            const __m128 first = _mm_mul_ps(_mm_cvtepi32_ps(TwoPairs(t0 + c, t1 + c)), w[l].downPair);
            const __m128 third = _mm_mul_ps(
                _mm_cvtepi32_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t2 + c))), w[l].downPair);
            last[l] =
                _mm_sub_ps(last[l], _mm_add_ps(PairSums(first, third), _mm_mul_ps(linear, w[l].widthDepth)));
        }
        if constexpr (Whole) {
            lastWhole = _mm_sub_ps(
                lastWhole, _mm_setr_ps(it[0]->totalSingle, it[1]->totalSingle, it[2]->totalSingle, 0.0F));
        }
    }
    // Edges past the result's end: nothing of the row is right of the last patch.
    if (columns_.lastPatch == g.patchCount) {
        const __m128 none[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
        for (int u = firstEdge[g.patchCount]; u < firstEdge[g.patchCount + 1]; ++u) {
            oneEdge(u, none, _mm_setzero_ps());
        }
    }
}

VITRALIS_AVX2 void PatchworkViewRenderer::RenderFar(const PatchworkModel& model,
                                                    const ViewPlacement& placement, cv::Mat& view)
{
    const PatchworkGeometry& g = model.geometry();
    Prepare(model);
    PlaceEdges(placement.left, placement.scale, view.cols, g.patchWidth, g.patchCount, columns_);
    PlaceEdges(placement.top, placement.scale, view.rows, g.patchHeight, g.patchCount, rows_);
    const auto edges = columns_.share.size();
    // Four of each, one per lane, and one more edge: an edge's pair may be read for two.
    alongFar_.assign(4 * (edges + 1), 0.0F);
    insideFar_.assign(4 * (edges + 1), 0.0F);
    widthFar_.assign(4 * (edges + 1), 0.0F);
    for (std::size_t u = 0; u < edges; ++u) {
        const auto share = static_cast<float>(columns_.share[u]);
        const float pair[4] = {1 - share, share, 1 - share, share};
        const auto at = static_cast<std::ptrdiff_t>(4 * u);
        std::copy_n(pair, 4, alongFar_.begin() + at);
        std::fill_n(insideFar_.begin() + at, 4, static_cast<float>(columns_.inside[u]));
        if (u + 1 < edges) {
            std::fill_n(widthFar_.begin() + at, 4, static_cast<float>(columns_.at[u + 1] - columns_.at[u]));
        }
    }
    below_.assign(4 * (static_cast<std::size_t>(view.cols) + 1), 0.0F);  // and room to read a pair
    const double inverse = 1.0 / placement.scale;
    const double area = inverse * inverse;
    const long long drawn = model.drawn();

    FarPass pass;
    pass.stride = static_cast<std::size_t>(g.patchWidth) + 1;
    pass.lastRowAt = pass.stride * (g.patchHeight + 1);
    const bool screen = pixels_ == ViewPixels::kScreen;
    const auto all = static_cast<float>(area * kBackground);
    const auto toMean = static_cast<float>(1.0 / area);
    sumsFar_.resize(2 * below_.size());  // for two view rows
    // View row v - 1, which ends at line v, from its sums.
    const auto emit = [&](int v, const float* sums) {
        const auto e = static_cast<std::size_t>(v);
        const auto outside = static_cast<float>((rows_.at[e] - rows_.at[e - 1]) * kBackground);
        EmitRow(sums, widthFar_.data(), view.cols, all, outside, toMean, screen, view.ptr<uchar>(v - 1));
    };
    int v = 0;  // the next line of edges
    for (int i = rows_.firstPatch; i <= rows_.lastPatch; ++i) {
        const int rowEnd = rows_.firstEdge[static_cast<std::size_t>(i - rows_.firstPatch) + 1];
        if (i == g.patchCount) {  // lines past the result's end: each pixel is what is below the last
            for (; v < rowEnd; ++v) {
                if (v > 0) {
                    emit(v, below_.data());
                    std::fill(below_.begin(), below_.end(), 0.0F);
                }
            }
            break;
        }
        pass.offsets = model.Offset(i, 0);
        pass.drawn = static_cast<int>(
            std::clamp<long long>(drawn - static_cast<long long>(i) * g.patchCount, 0, g.patchCount));
        if (v == rowEnd) {  // no line in this row: pixels cover all of it
            PassFar<0, true>(g, pass);
        }
        // The row's lines two at a time; the last pass also adds the row as a whole.
        while (v < rowEnd) {
            const int count = std::min(2, rowEnd - v);
            for (int l = 0; l < count; ++l) {
                const auto e = static_cast<std::size_t>(v + l);
                const int y = rows_.whole[e];
                FarPass::Line& line = pass.line[l];
                line.rowAt = static_cast<std::size_t>(y) * pass.stride;
                line.columnAt = pass.lastRowAt + pass.stride + static_cast<std::size_t>(y);
                line.share = static_cast<float>(rows_.share[e]);
                line.depth = static_cast<float>(rows_.inside[e]);
                line.sums =
                    v + l > 0 ? sumsFar_.data() + static_cast<std::size_t>(l) * below_.size() : nullptr;
            }
            const bool lastPass = v + count == rowEnd;
            if (count == 2) {
                lastPass ? PassFar<2, true>(g, pass) : PassFar<2, false>(g, pass);
            } else {
                lastPass ? PassFar<1, true>(g, pass) : PassFar<1, false>(g, pass);
            }
            for (int l = 0; l < count; ++l, ++v) {
                if (v > 0) {
                    emit(v, pass.line[l].sums);
                }
            }
        }
    }
}

#else

// Never called: without AVX2 no renderer is wide.
void PatchworkViewRenderer::RenderFar(const PatchworkModel&, const ViewPlacement&, cv::Mat&) {}

#endif

}  // namespace vitralis
