#include "engine/patchwork_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <opencv2/core.hpp>

#include "engine/double_pair.h"
#include "engine/huge_pages.h"

namespace vitralis {

// Weights of the two whole pixels an edge falls between: what is left of the share, and it.
struct EdgePair {
    Duo w;
    explicit EdgePair(double share) : w(MakeDuo(1.0 - share, share)) {}
};

namespace {

// An integral of 255 per pixel must fit 31 bits: entries are read as signed 32-bit integers.
constexpr long long kMaxIntegralPixels = 0x7fffffffLL / 255;

// Between view pixels, in patch pixels: the whole pixel and the share of the next one. An edge
// on a whole pixel has no share, so that the pixel past the patch's edge is never read.
void Split(double at, int size, int& whole, double& share)
{
    whole = std::clamp(static_cast<int>(std::floor(at)), 0, size);
    share = whole == size ? 0.0 : std::max(0.0, at - whole);
}

// Weights across two rows, each for both pixels of a pair.
struct DownPair {
    Duo upper;
    Duo lower;
    explicit DownPair(double share) : upper(Both(1.0 - share)), lower(Both(share)) {}
};

// Entries p[0], p[1] and the two below them, `stride` on, weighed across the rows and along
// them; their sum is the integral between them.
inline Duo Between(const std::uint32_t* p, std::size_t stride, const DownPair& down, const EdgePair& at)
{
    return (LoadEntries(p) * down.upper + LoadEntries(p + stride) * down.lower) * at.w;
}

// Where the compiler can make a copy of a loop for AVX2, picked when the program starts. Not
// under the sanitizers, whose runtime is not up yet when the copy is picked.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__) &&      \
    !defined(__SANITIZE_ADDRESS__)
#define VITRALIS_WITH_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define VITRALIS_WITH_AVX2
#endif

// A view row's means, channel by channel, from the lines of edges above and below it; each
// pixel's sum is four of their values, and what it covers outside the result is the background.
VITRALIS_WITH_AVX2 void MeansBetween(const double* upper, const double* lower, int step, const double* widths,
                                     std::size_t count, double all, double outside, double toMean,
                                     double* mean)
{
    const double* __restrict upperNext = upper + step;
    const double* __restrict lowerNext = lower + step;
    const double* __restrict upperHere = upper;
    const double* __restrict lowerHere = lower;
    const double* __restrict width = widths;
    double* __restrict out = mean;
    for (std::size_t k = 0; k < count; ++k) {
        const double sum = lowerNext[k] - lowerHere[k] - upperNext[k] + upperHere[k];
        out[k] = (sum + all - width[k] * outside) * toMean;
    }
}

// The model's channel that blue, green or red (k) of a pixel on screen shows: grey shows grey.
int ShownChannel(int k, int channels)
{
    return channels >= 3 ? k : 0;
}

// A row of `count` pixels of `channels` channels as a screen takes them: blue, green, red, 255.
void ToScreen(const uchar* in, int channels, int count, uchar* out)
{
    for (int u = 0; u < count; ++u, in += channels, out += 4) {
        for (int k = 0; k < 3; ++k) {
            out[k] = in[ShownChannel(k, channels)];
        }
        out[3] = 255;
    }
}

}  // namespace

PatchworkViewRenderer::PatchworkViewRenderer(std::size_t cacheBytes, bool wide)
    : wide_(wide && MachineHasWide()), cacheBudget_(cacheBytes)
{
}
PatchworkViewRenderer::~PatchworkViewRenderer() = default;

void PatchworkViewRenderer::Render(const PatchworkModel& model, const ViewPlacement& placement, cv::Size size,
                                   cv::Mat& view)
{
    const int channels = model.empty() ? 3 : model.channels();
    const bool screen = pixels_ == ViewPixels::kScreen;
    view.create(size, screen ? CV_8UC4 : CV_8UC(channels));
    if (model.empty() || size.empty()) {
        view.setTo(screen ? cv::Scalar(kBackground, kBackground, kBackground, 255)
                          : cv::Scalar::all(kBackground));
        return;
    }
    const PatchworkGeometry& g = model.geometry();
    const long long tilePixels = static_cast<long long>(g.patchWidth + 1) * (g.patchHeight + 1);
    if (placement.scale >= 1.0 || tilePixels > kMaxIntegralPixels) {
        RenderNearest(model, placement, view);
    } else if (channels == 3 && wide_ && FarOut(g, placement.scale)) {
        RenderFar(model, placement, view);
    } else {
        RenderArea(model, placement, view);
    }
}

void PatchworkViewRenderer::RenderRows(const PatchworkModel& model, const ViewPlacement& placement,
                                       cv::Range rows, cv::Mat& view)
{
    rows.start = std::max(0, rows.start);
    rows.end = std::min(view.rows, rows.end);
    if (rows.start >= rows.end) {
        return;
    }
    cv::Mat band = view.rowRange(rows);
    ViewPlacement from = placement;
    from.top += rows.start / placement.scale;
    Render(model, from, band.size(), band);  // the band's size and type: nothing is reallocated
}

void PatchworkViewRenderer::Pan(const PatchworkModel& model, const ViewPlacement& from,
                                const ViewPlacement& placement, cv::Mat& view)
{
    const double dx = (placement.left - from.left) * placement.scale;
    const double dy = (placement.top - from.top) * placement.scale;
    const int moveX = static_cast<int>(std::lround(dx));
    const int moveY = static_cast<int>(std::lround(dy));
    const cv::Size size = view.size();
    if (model.empty() || view.empty() || placement.scale != from.scale || std::abs(dx - moveX) > 1e-6 ||
        std::abs(dy - moveY) > 1e-6 || std::abs(moveX) >= size.width || std::abs(moveY) >= size.height) {
        Render(model, placement, size, view);
        return;
    }
    // What stays in view moves by (-moveX, -moveY); rows are copied in the order that reads
    // each before it is overwritten.
    const std::size_t pixel = view.elemSize();
    const std::size_t kept = static_cast<std::size_t>(size.width - std::abs(moveX)) * pixel;
    const int keptRows = size.height - std::abs(moveY);
    for (int k = 0; k < keptRows; ++k) {
        const int to = moveY >= 0 ? k : size.height - 1 - k;
        const int source = to + moveY;
        uchar* out = view.ptr<uchar>(to) + static_cast<std::size_t>(std::max(0, -moveX)) * pixel;
        const uchar* in = view.ptr<uchar>(source) + static_cast<std::size_t>(std::max(0, moveX)) * pixel;
        std::memmove(out, in, kept);
    }
    const auto renderPart = [&](const cv::Rect& part) {
        if (part.empty()) {
            return;
        }
        cv::Mat target = view(part);
        const ViewPlacement at{placement.left + part.x / placement.scale,
                               placement.top + part.y / placement.scale, placement.scale};
        Render(model, at, part.size(), target);  // the part's size and type: nothing is reallocated
    };
    const int newColumns = std::abs(moveX);
    const int newRows = std::abs(moveY);
    renderPart(cv::Rect(moveX > 0 ? size.width - newColumns : 0, 0, newColumns, size.height));
    renderPart(cv::Rect(moveX > 0 ? 0 : newColumns, moveY > 0 ? size.height - newRows : 0,
                        size.width - newColumns, newRows));
}

void PatchworkViewRenderer::RenderNearest(const PatchworkModel& model, const ViewPlacement& placement,
                                          cv::Mat& view)
{
    const PatchworkGeometry& g = model.geometry();
    const int channels = model.channels();
    const bool screen = pixels_ == ViewPixels::kScreen;
    const int out = view.channels();
    // The view pixel's first three channels take the offset of the model's channel they show;
    // a fourth is the model's own, or 255 on screen.
    const int shifted = std::min(out, 3);
    int from[3] = {0, 1, 2};
    for (int k = 0; k < shifted; ++k) {
        from[k] = screen ? ShownChannel(k, channels) : k;
    }
    const cv::Mat& tile = model.tile();
    const long long drawn = model.drawn();
    const uchar background = static_cast<uchar>(kBackground);
    uchar outside[4] = {background, background, background, background};
    uchar undrawn[4] = {0, 0, 0, 0};
    if (screen) {
        outside[3] = 255;
        undrawn[3] = 255;
    }
    // Per run of view columns in one patch, or outside the result (patch -1): where it starts,
    // and per view column the tile pixel under its centre.
    struct Run {
        int start;
        int patch;
    };
    std::vector<Run> runs;
    std::vector<int> tileAt(view.cols);
    for (int u = 0; u < view.cols; ++u) {
        const double x = std::floor(placement.left + (u + 0.5) / placement.scale);
        const bool inside = x >= 0.0 && x < static_cast<double>(g.resultWidth);
        const int patch = inside ? static_cast<int>(x) / g.patchWidth : -1;
        tileAt[u] = inside ? static_cast<int>(x) % g.patchWidth * channels : 0;
        if (runs.empty() || runs.back().patch != patch) {
            runs.push_back({u, patch});
        }
    }
    runs.push_back({view.cols, -1});
    // saturate(value + offset) for every value and offset: kSaturated[value + offset + 255].
    static const std::array<uchar, 256 + 2 * 255> kSaturated = [] {
        std::array<uchar, 256 + 2 * 255> table{};
        for (int k = 0; k < static_cast<int>(table.size()); ++k) {
            table[k] = static_cast<uchar>(std::clamp(k - 255, 0, 255));
        }
        return table;
    }();
    for (int v = 0; v < view.rows; ++v) {
        uchar* row = view.ptr<uchar>(v);
        const double y = std::floor(placement.top + (v + 0.5) / placement.scale);
        const bool inRows = y >= 0.0 && y < static_cast<double>(g.resultHeight);
        const int i = inRows ? static_cast<int>(y) / g.patchHeight : 0;
        const uchar* in = tile.ptr<uchar>(inRows ? static_cast<int>(y) % g.patchHeight : 0);
        const long long rowStart = static_cast<long long>(i) * g.patchCount;
        for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
            const int j = runs[r].patch;
            uchar* to = row + static_cast<std::ptrdiff_t>(runs[r].start) * out;
            uchar* end = row + static_cast<std::ptrdiff_t>(runs[r + 1].start) * out;
            if (!inRows || j < 0 || rowStart + j >= drawn) {
                const uchar* fill = !inRows || j < 0 ? outside : undrawn;
                for (; to < end; to += out) {
                    std::copy_n(fill, out, to);
                }
                continue;
            }
            const std::int16_t* offset = model.Offset(i, j);
            const int* at = tileAt.data() + runs[r].start;
            if (channels == 3 && screen) {  // what the window shows: the common case, kept lean
                const uchar* b = kSaturated.data() + 255 + offset[0];
                const uchar* gr = kSaturated.data() + 255 + offset[1];
                const uchar* rd = kSaturated.data() + 255 + offset[2];
                for (; to < end; to += 4, ++at) {
                    const uchar* pixel = in + *at;
                    const std::uint32_t shown = b[pixel[0]] | std::uint32_t{gr[pixel[1]]} << 8 |
                                                std::uint32_t{rd[pixel[2]]} << 16 | 0xff000000u;
                    std::memcpy(to, &shown, 4);
                }
                continue;
            }
            for (; to < end; to += out, ++at) {
                const uchar* pixel = in + *at;
                for (int k = 0; k < shifted; ++k) {
                    to[k] = kSaturated[pixel[from[k]] + offset[from[k]] + 255];
                }
                if (out == 4) {
                    to[3] = screen ? uchar{255} : pixel[3];
                }
            }
        }
    }
}

void PatchworkViewRenderer::PlaceEdges(double origin, double scale, int viewSize, int patchSize, int patches,
                                       Edges& edges)
{
    const auto count = static_cast<std::size_t>(viewSize) + 1;
    edges.at.resize(count);
    edges.patch.resize(count);
    edges.whole.resize(count);
    edges.share.resize(count);
    edges.inside.resize(count);
    const double resultSize = static_cast<double>(patchSize) * patches;
    for (std::size_t u = 0; u < count; ++u) {
        // Each edge is worked out once, so that neighbouring pixels meet exactly.
        const double at = std::clamp(origin + static_cast<double>(u) / scale, 0.0, resultSize);
        int patch = std::min(patches, static_cast<int>(at / patchSize));
        double inside = at - static_cast<double>(patch) * patchSize;
        if (inside < 0.0) {  // rounding at a patch's edge
            --patch;
            inside += patchSize;
        }
        if (patch < patches && inside >= patchSize) {
            ++patch;
            inside = 0.0;
        }
        if (patch == patches) {
            inside = 0.0;
        }
        int whole = 0;
        double share = 0.0;
        Split(inside, patchSize, whole, share);
        if (whole == patchSize) {  // only where rounding put it there: the next patch's start
            whole = patchSize - 1;
            share = 1.0;
        }
        edges.at[u] = at;
        edges.patch[u] = patch;
        edges.whole[u] = whole;
        edges.share[u] = share;
        edges.inside[u] = whole + share;
    }
    edges.firstPatch = edges.patch.front();
    edges.lastPatch = edges.patch.back();
    edges.firstEdge.assign(static_cast<std::size_t>(edges.lastPatch - edges.firstPatch) + 2, 0);
    std::size_t u = 0;
    for (int p = edges.firstPatch; p <= edges.lastPatch + 1; ++p) {
        while (u < count && edges.patch[u] < p) {
            ++u;
        }
        edges.firstEdge[static_cast<std::size_t>(p - edges.firstPatch)] = static_cast<int>(u);
    }
}

namespace {

// Fills the integral image, (rows + 1) x (cols + 1), of saturate(tile + offset) for one
// channel, then its last row and its last column apart.
void FillIntegral(const cv::Mat& tile, int channel, int offset, std::uint32_t* sat)
{
    const int channels = tile.channels();
    const int stride = tile.cols + 1;
    std::fill_n(sat, stride, 0u);
    for (int y = 0; y < tile.rows; ++y) {
        const uchar* in = tile.ptr<uchar>(y);
        std::uint32_t* above = sat + static_cast<std::size_t>(y) * stride;
        std::uint32_t* here = above + stride;
        std::uint32_t run = 0;
        here[0] = 0;
        for (int x = 0; x < tile.cols; ++x) {
            run += static_cast<std::uint32_t>(std::clamp(in[x * channels + channel] + offset, 0, 255));
            here[x + 1] = above[x + 1] + run;
        }
    }
    std::uint32_t* lastRow = sat + static_cast<std::size_t>(stride) * (tile.rows + 1);
    std::copy_n(sat + static_cast<std::size_t>(tile.rows) * stride, stride, lastRow);
    std::uint32_t* lastColumn = lastRow + stride;
    for (int y = 0; y <= tile.rows; ++y) {
        lastColumn[y] = sat[static_cast<std::size_t>(y) * stride + tile.cols];
    }
}

// The table, then its last row, then its last column; one more entry, read with no weight
// where an edge falls on the last pixel.
std::size_t IntegralEntries(const cv::Mat& tile)
{
    return static_cast<std::size_t>(tile.cols + 1) * (tile.rows + 2) + (tile.rows + 1) + 1;
}

}  // namespace

void PatchworkViewRenderer::Prepare(const PatchworkModel& model)
{
    if (preparedFor_ == &model && preparedRun_ == model.run()) {
        return;
    }
    preparedFor_ = &model;
    preparedRun_ = model.run();
    tile_ = &model.tile();
    const cv::Mat& tile = model.tile();
    const int channels = model.channels();
    known_.assign(static_cast<std::size_t>(channels) * kOffsetCount, Integral{});
    cached_.assign(known_.size(), false);
    const std::size_t entries = IntegralEntries(tile);
    // Room for every table the budget allows, but for no more than the tile can have, and for
    // a patch's channels at least; rounded up to a whole table of 64 bytes.
    tableEntries_ = (entries + 15) / 16 * 16;
    const std::size_t tables = std::clamp<std::size_t>(cacheBudget_ / (tableEntries_ * sizeof(std::uint32_t)),
                                                       static_cast<std::size_t>(channels), known_.size());
    if (tables * tableEntries_ > arenaEntries_) {
        // Huge pages: a view reads a few entries of hundreds of tables, and a TLB miss for each
        // costs more than the reading.
        const std::size_t bytes = (tables * tableEntries_ * sizeof(std::uint32_t) + kHugePageBytes - 1) /
                                  kHugePageBytes * kHugePageBytes;
        arena_.reset(static_cast<std::uint32_t*>(std::aligned_alloc(kHugePageBytes, bytes)));
        if (!arena_) {
            throw std::bad_alloc();
        }
        AdviseHugePages(arena_.get(), bytes);
        arenaEntries_ = tables * tableEntries_;
    }
    arenaUsed_ = 0;
    arenaLimit_ = tables * tableEntries_;
    zero_.assign(entries, 0);
    none_ = {zero_.data(), 0.0, 0.0, 0.0F, 0.0F};
    plain_.assign(static_cast<std::size_t>(channels) * entries, 0);
    for (int c = 0; c < channels; ++c) {
        tileMin_[c] = 255;
        tileMax_[c] = 0;
        for (int y = 0; y < tile.rows; ++y) {
            const uchar* in = tile.ptr<uchar>(y);
            for (int x = 0; x < tile.cols; ++x) {
                tileMin_[c] = std::min<int>(tileMin_[c], in[x * channels + c]);
                tileMax_[c] = std::max<int>(tileMax_[c], in[x * channels + c]);
            }
        }
        FillIntegral(tile, c, 0, plain_.data() + c * entries);
    }
}

const PatchworkViewRenderer::Integral& PatchworkViewRenderer::IntegralOf(int channel, int offset,
                                                                         const std::int16_t* patch)
{
    const std::size_t index = static_cast<std::size_t>(channel) * kOffsetCount + offset + 255;
    if (known_[index].table != nullptr) {
        return known_[index];
    }
    const cv::Mat& tile = *tile_;
    const std::size_t entries = IntegralEntries(tile);
    const std::size_t lastRow = static_cast<std::size_t>(tile.cols + 1) * (tile.rows + 1);
    const std::size_t lastColumn = lastRow + tile.cols + 1;
    const std::uint32_t* table = nullptr;
    double linear = 0.0;
    if (tileMin_[channel] + offset >= 0 && tileMax_[channel] + offset <= 255) {
        table = plain_.data() + channel * entries;
        linear = offset;
    } else {
        if (arenaUsed_ + tableEntries_ > arenaLimit_) {
            // Forget every table but those of the patch's channels before this one, which move
            // to the arena's start in the order they are in it, and every lookup of one.
            std::vector<std::size_t> held;
            for (int c = 0; c < channel; ++c) {
                const std::size_t k =
                    static_cast<std::size_t>(c) * kOffsetCount + (c < 3 ? patch[c] : 0) + 255;
                if (cached_[k]) {
                    held.push_back(k);
                }
            }
            std::sort(held.begin(), held.end(),
                      [&](std::size_t a, std::size_t b) { return known_[a].table < known_[b].table; });
            for (std::size_t k = 0; k < known_.size(); ++k) {
                if (cached_[k] && std::find(held.begin(), held.end(), k) == held.end()) {
                    cached_[k] = false;
                    known_[k].table = nullptr;
                }
            }
            arenaUsed_ = 0;
            for (const std::size_t k : held) {
                std::uint32_t* to = arena_.get() + arenaUsed_;
                std::memmove(to, known_[k].table, entries * sizeof(std::uint32_t));
                known_[k].table = to;
                arenaUsed_ += tableEntries_;
            }
        }
        std::uint32_t* made = arena_.get() + arenaUsed_;
        arenaUsed_ += tableEntries_;
        cached_[index] = true;
        FillIntegral(tile, channel, offset, made);
        table = made;
    }
    const double total = table[lastColumn + tile.rows] + linear * tile.cols * tile.rows;
    known_[index] = {table, linear, total, static_cast<float>(linear), static_cast<float>(total)};
    return known_[index];
}

// The sum over the result from the view's first edges to each pair of edges (X, Y) is kept per
// edge pair; a view pixel's sum is then four of them. Patch row by patch row, each patch is
// looked up once: it adds, at the lines of edges inside the row, the part of it above the line,
// and to above_, for the rows below, the whole of it; along a line, the patches to the left
// come in whole (the runs) and the current one up to the edge. Parts that depend on one
// coordinate only are left out: they cancel in a pixel's sum.
void PatchworkViewRenderer::RenderArea(const PatchworkModel& model, const ViewPlacement& placement,
                                       cv::Mat& view)
{
    switch (model.channels()) {
    case 1:
        RenderAreaOf<1>(model, placement, view);
        break;
    case 2:
        RenderAreaOf<2>(model, placement, view);
        break;
    case 3:
        RenderAreaOf<3>(model, placement, view);
        break;
    default:
        RenderAreaOf<4>(model, placement, view);
        break;
    }
}

template <int C>
void PatchworkViewRenderer::RenderAreaOf(const PatchworkModel& model, const ViewPlacement& placement,
                                         cv::Mat& view)
{
    static_assert(C >= 1 && C <= 4);
    const PatchworkGeometry& g = model.geometry();
    Prepare(model);
    PlaceEdges(placement.left, placement.scale, view.cols, g.patchWidth, g.patchCount, columns_);
    PlaceEdges(placement.top, placement.scale, view.rows, g.patchHeight, g.patchCount, rows_);
    // Three channels go in four lanes where the machine has room for them.
    const bool wide = C == 3 && wide_;
    const bool screen = pixels_ == ViewPixels::kScreen;
    const int lanes = wide ? 4 : C;
    columnPairs_.clear();
    alongWide_.clear();
    for (const double share : columns_.share) {
        if (wide) {
            alongWide_.insert(alongWide_.end(), {1.0 - share, share, 1.0 - share, share});
        } else {
            columnPairs_.emplace_back(share);
        }
    }
    const long long drawn = model.drawn();
    const double inverse = 1.0 / placement.scale;
    const double area = inverse * inverse;
    const double toMean = 1.0 / area;
    const int edgesAcross = view.cols + 1;
    const std::size_t lineSize = static_cast<std::size_t>(edgesAcross) * lanes;
    above_.assign(lineSize, 0.0);
    lines_.resize(lineSize * 2);
    // The one-channel-at-a-time rows: their means, each pixel's width per channel, and a row
    // in the model's channels before it goes on screen.
    const std::size_t pixels = static_cast<std::size_t>(view.cols) * C;
    if (!wide) {
        means_.resize(pixels);
        widths_.resize(pixels);
        for (int u = 0; u < view.cols; ++u) {
            std::fill_n(widths_.begin() + static_cast<std::ptrdiff_t>(u) * C, C,
                        columns_.at[static_cast<std::size_t>(u) + 1] -
                            columns_.at[static_cast<std::size_t>(u)]);
        }
        if (screen) {
            modelRow_.create(1, view.cols, CV_8UC(C));
        }
    }
    // What a view row is, from the lines of edges above and below it.
    const auto emit = [&](int v, const double* upper, const double* lower) {
        const double coveredY =
            rows_.at[static_cast<std::size_t>(v) + 1] - rows_.at[static_cast<std::size_t>(v)];
        if (wide) {
            EmitWide(upper, lower, columns_.at.data(), view.cols, area * kBackground, coveredY * kBackground,
                     toMean, screen, view.ptr<uchar>(v));
            return;
        }
        MeansBetween(upper, lower, C, widths_.data(), pixels, area * kBackground, coveredY * kBackground,
                     toMean, means_.data());
        uchar* row = screen ? modelRow_.ptr<uchar>() : view.ptr<uchar>(v);
        cv::Mat(1, static_cast<int>(pixels), CV_64F, means_.data())
            .convertTo(cv::Mat(1, static_cast<int>(pixels), CV_8U, row), CV_8U);
        if (screen) {
            ToScreen(row, C, view.cols, view.ptr<uchar>(v));
        }
    };
    // A pass over the row, with or without a line of edges and the row as a whole.
    const auto over = [&](auto line, auto whole, const RowPass& pass) {
        constexpr bool kLine = decltype(line)::value;
        constexpr bool kWhole = decltype(whole)::value;
        if constexpr (C == 3) {
            if (wide) {
                PassOverRowWide<kLine, kWhole>(g, pass);
                return;
            }
        }
        PassOverRow<C, kLine, kWhole>(g, pass);
    };

    // The last line of edges made, and the one being made.
    double* last = lines_.data();
    double* next = lines_.data() + lineSize;
    const auto made = [&](int v) {
        if (v > 0) {
            emit(v - 1, last, next);
        }
        std::swap(last, next);
    };

    RowPass pass;
    pass.above = above_.data();
    pass.stride = static_cast<std::size_t>(g.patchWidth) + 1;
    pass.lastRowAt = pass.stride * (g.patchHeight + 1);
    int v = 0;  // the next line of edges
    for (int i = rows_.firstPatch; i <= rows_.lastPatch; ++i) {
        const int rowEnd = rows_.firstEdge[static_cast<std::size_t>(i - rows_.firstPatch) + 1];
        if (i == g.patchCount) {  // lines past the result's end: all of it is above them
            for (; v < rowEnd; ++v) {
                std::copy(above_.begin(), above_.end(), next);
                made(v);
            }
            break;
        }
        pass.offsets = model.Offset(i, 0);
        pass.drawn = static_cast<int>(
            std::clamp<long long>(drawn - static_cast<long long>(i) * g.patchCount, 0, g.patchCount));
        if (v == rowEnd) {  // no line in this row
            over(std::false_type{}, std::true_type{}, pass);
        }
        // A pass for each line; the last one also adds the row to above_.
        for (; v < rowEnd; ++v) {
            const auto e = static_cast<std::size_t>(v);
            pass.line = next;
            pass.y = rows_.whole[e];
            pass.rowAt = static_cast<std::size_t>(pass.y) * pass.stride;
            pass.columnAt = pass.lastRowAt + pass.stride + static_cast<std::size_t>(pass.y);
            pass.share = rows_.share[e];
            pass.depth = rows_.inside[e];
            if (v + 1 == rowEnd) {
                over(std::true_type{}, std::true_type{}, pass);
            } else {
                over(std::true_type{}, std::false_type{}, pass);
            }
            made(v);
        }
    }
}

// One pass over a patch row: with Line, a line of edges in it; with Whole, the row as a whole
// for the rows below. Each patch is looked up once, as the edges come into it.
template <int C, bool Line, bool Whole>
void PatchworkViewRenderer::PassOverRow(const PatchworkGeometry& g, const RowPass& pass)
{
    const std::size_t stride = pass.stride;
    const std::size_t lastRowAt = pass.lastRowAt;
    const std::size_t rowAt = pass.rowAt;
    const std::size_t columnAt = pass.columnAt;
    const int* whole = columns_.whole.data();
    const EdgePair* along = columnPairs_.data();
    const double* inside = columns_.inside.data();
    double* above = pass.above;
    double* line = pass.line;
    const DownPair across(pass.share);
    const EdgePair down(pass.share);
    const Duo depth = Both(pass.depth);
    const Duo widthDepth = Both(g.patchWidth * pass.depth);
    const double rows = g.patchHeight;
    const Duo height = Both(rows);
    // Channels two at a time, and the last one alone where their count is odd.
    constexpr int kPairs = C / 2;
    constexpr bool kOdd = C % 2 == 1;
    // What the patches left of the current one add: down to the line, and as a whole.
    Duo run[kPairs + 1] = {};  // one more, so that no array is empty
    double runOdd = 0.0;
    Duo runWhole[kPairs + 1] = {};
    double runWholeOdd = 0.0;
    // The current patch.
    const Integral* it[C] = {};
    const std::uint32_t* top[C] = {};
    Duo linear[kPairs + 1] = {};
    Duo lin[kPairs + 1] = {};
    double linOdd = 0.0;
    const auto enter = [&](int j) {
        LookUp<C>(pass.offsets + static_cast<std::ptrdiff_t>(j) * 3, j < pass.drawn, it);
        for (int c = 0; c < C; ++c) {
            top[c] = it[c]->table + rowAt;
        }
        for (int k = 0; k < kPairs; ++k) {
            linear[k] = MakeDuo(it[2 * k]->linear, it[2 * k + 1]->linear);
            lin[k] = linear[k] * depth;
        }
        linOdd = it[C - 1]->linear * pass.depth;
    };
    const auto leave = [&]() {
        if constexpr (Line) {
            for (int k = 0; k < kPairs; ++k) {
                run[k] = run[k] +
                         Sums(LoadEntries(it[2 * k]->table + columnAt) * down.w,
                              LoadEntries(it[2 * k + 1]->table + columnAt) * down.w) +
                         linear[k] * widthDepth;
            }
            if constexpr (kOdd) {
                runOdd += Sum(LoadEntries(it[C - 1]->table + columnAt) * down.w) +
                          it[C - 1]->linear * g.patchWidth * pass.depth;
            }
        }
        if constexpr (Whole) {
            for (int k = 0; k < kPairs; ++k) {
                runWhole[k] = runWhole[k] + MakeDuo(it[2 * k]->total, it[2 * k + 1]->total);
            }
            if constexpr (kOdd) {
                runWholeOdd += it[C - 1]->total;
            }
        }
    };
    const int endPatch = std::min(columns_.lastPatch + 1, g.patchCount);
    const int* firstEdge = columns_.firstEdge.data() - columns_.firstPatch;
    const int endEdge = endPatch > columns_.firstPatch ? firstEdge[endPatch] : 0;
    int j = columns_.firstPatch - 1;
    int nextPatchAt = firstEdge[columns_.firstPatch];
    for (int u = 0; u < endEdge; ++u) {
        while (u == nextPatchAt) {  // patches without an edge are passed whole
            if (j >= columns_.firstPatch) {
                leave();
            }
            ++j;
            enter(j);
            nextPatchAt = firstEdge[j + 1];
        }
        const int x = whole[u];
        const EdgePair& w = along[u];
        double* a = above + u * C;
        if constexpr (Line) {
            const Duo in = Both(inside[u]);
            double* o = line + u * C;
            for (int k = 0; k < kPairs; ++k) {
                const Duo parts = Sums(Between(top[2 * k] + x, stride, across, w),
                                       Between(top[2 * k + 1] + x, stride, across, w));
                StoreDuo(o + 2 * k, LoadDuo(a + 2 * k) + run[k] + parts + lin[k] * in);
            }
            if constexpr (kOdd) {
                o[C - 1] =
                    a[C - 1] + runOdd + Sum(Between(top[C - 1] + x, stride, across, w)) + linOdd * inside[u];
            }
        }
        if constexpr (Whole) {
            const Duo in = Both(inside[u]) * height;
            for (int k = 0; k < kPairs; ++k) {
                const Duo parts = Sums(LoadEntries(it[2 * k]->table + lastRowAt + x) * w.w,
                                       LoadEntries(it[2 * k + 1]->table + lastRowAt + x) * w.w);
                StoreDuo(a + 2 * k, LoadDuo(a + 2 * k) + runWhole[k] + parts + linear[k] * in);
            }
            if constexpr (kOdd) {
                a[C - 1] += runWholeOdd + Sum(LoadEntries(it[C - 1]->table + lastRowAt + x) * w.w) +
                            it[C - 1]->linear * rows * inside[u];
            }
        }
    }
    // Edges past the result's end: every patch of the row is left of them, those after the
    // last edge inside it too.
    const bool pastTheEnd = columns_.lastPatch == g.patchCount;
    while (pastTheEnd && j + 1 < endPatch) {
        if (j >= columns_.firstPatch) {
            leave();
        }
        ++j;
        enter(j);
    }
    if (j >= columns_.firstPatch) {
        leave();
    }
    if (pastTheEnd) {
        for (int u = firstEdge[g.patchCount]; u < firstEdge[g.patchCount + 1]; ++u) {
            double* a = above + u * C;
            for (int k = 0; k < kPairs; ++k) {
                if constexpr (Line) {
                    StoreDuo(line + u * C + 2 * k, LoadDuo(a + 2 * k) + run[k]);
                }
                if constexpr (Whole) {
                    StoreDuo(a + 2 * k, LoadDuo(a + 2 * k) + runWhole[k]);
                }
            }
            if constexpr (kOdd) {
                if constexpr (Line) {
                    line[u * C + C - 1] = a[C - 1] + runOdd;
                }
                if constexpr (Whole) {
                    a[C - 1] += runWholeOdd;
                }
            }
        }
    }
}

}  // namespace vitralis
