#include "engine/patchwork_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <opencv2/core.hpp>

namespace vitralis {

namespace {

constexpr int kOffsets = 511;
// An integral of 255 per pixel must fit 32 bits.
constexpr long long kMaxIntegralPixels = 0xffffffffLL / 255;

// Between view pixels, in patch pixels: the whole pixel and the share of the next one. An edge
// on a whole pixel has no share, so that the pixel past the patch's edge is never read.
void Split(double at, int size, int& whole, double& share)
{
    whole = std::clamp(static_cast<int>(std::floor(at)), 0, size);
    share = whole == size ? 0.0 : std::max(0.0, at - whole);
}

}  // namespace

PatchworkViewRenderer::PatchworkViewRenderer(std::size_t cacheBytes) : cacheBudget_(cacheBytes) {}
PatchworkViewRenderer::~PatchworkViewRenderer() = default;

void PatchworkViewRenderer::Render(const PatchworkModel& model, const ViewPlacement& placement, cv::Size size,
                                   cv::Mat& view)
{
    const int channels = model.empty() ? 3 : model.channels();
    view.create(size, CV_8UC(channels));
    if (model.empty() || size.empty()) {
        view.setTo(cv::Scalar::all(kBackground));
        return;
    }
    const PatchworkGeometry& g = model.geometry();
    const long long tilePixels = static_cast<long long>(g.patchWidth + 1) * (g.patchHeight + 1);
    if (placement.scale >= 1.0 || tilePixels > kMaxIntegralPixels) {
        RenderNearest(model, placement, view);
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
    const int channels = view.channels();
    const cv::Mat& tile = model.tile();
    const long long drawn = model.drawn();
    const uchar background = static_cast<uchar>(kBackground);
    // Per view column and row: the patch and the tile pixel under its centre, or -1 outside.
    std::vector<int> patchColumn(view.cols);
    std::vector<int> tileX(view.cols);
    for (int u = 0; u < view.cols; ++u) {
        const double x = std::floor(placement.left + (u + 0.5) / placement.scale);
        const bool inside = x >= 0.0 && x < static_cast<double>(g.resultWidth);
        patchColumn[u] = inside ? static_cast<int>(x) / g.patchWidth : -1;
        tileX[u] = inside ? static_cast<int>(x) % g.patchWidth : -1;
    }
    for (int v = 0; v < view.rows; ++v) {
        uchar* out = view.ptr<uchar>(v);
        const double y = std::floor(placement.top + (v + 0.5) / placement.scale);
        if (y < 0.0 || y >= static_cast<double>(g.resultHeight)) {
            std::fill_n(out, static_cast<std::size_t>(view.cols) * channels, background);
            continue;
        }
        const int i = static_cast<int>(y) / g.patchHeight;
        const uchar* in = tile.ptr<uchar>(static_cast<int>(y) % g.patchHeight);
        const long long rowStart = static_cast<long long>(i) * g.patchCount;
        for (int u = 0; u < view.cols; ++u, out += channels) {
            const int j = patchColumn[u];
            if (j < 0) {
                std::fill_n(out, channels, background);
            } else if (rowStart + j >= drawn) {
                std::fill_n(out, channels, uchar{0});
            } else {
                const std::int16_t* offset = model.Offset(i, j);
                const uchar* pixel = in + tileX[u] * channels;
                for (int c = 0; c < channels; ++c) {
                    out[c] = cv::saturate_cast<uchar>(pixel[c] + (c < 3 ? offset[c] : 0));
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
    cache_.clear();
    cache_.resize(static_cast<std::size_t>(channels) * kOffsets);
    known_.assign(static_cast<std::size_t>(channels) * kOffsets, Integral{});
    cachedBytes_ = 0;
    const std::size_t entries = IntegralEntries(tile);
    zero_.assign(entries, 0);
    const std::size_t lastRow = static_cast<std::size_t>(tile.cols + 1) * (tile.rows + 1);
    none_ = {zero_.data(), zero_.data() + lastRow, zero_.data() + lastRow + tile.cols + 1, 0.0};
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

const PatchworkViewRenderer::Integral& PatchworkViewRenderer::IntegralOf(int channel, int offset)
{
    const std::size_t index = static_cast<std::size_t>(channel) * kOffsets + offset + 255;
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
        if (cachedBytes_ + entries * sizeof(std::uint32_t) > cacheBudget_) {
            // Forget every table but the patch's own, and every lookup that points at one.
            for (std::size_t k = 0; k < cache_.size(); ++k) {
                if (cache_[k] && std::find(pin_, pin_ + pinned_, k) == pin_ + pinned_) {
                    cache_[k].reset();
                    known_[k].table = nullptr;
                    cachedBytes_ -= entries * sizeof(std::uint32_t);
                }
            }
        }
        cache_[index] = std::make_unique<std::vector<std::uint32_t>>(entries, 0);
        cachedBytes_ += entries * sizeof(std::uint32_t);
        FillIntegral(tile, channel, offset, cache_[index]->data());
        table = cache_[index]->data();
    }
    known_[index] = {table, table + lastRow, table + lastColumn, linear};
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
    switch (view.channels()) {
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
    const long long drawn = model.drawn();
    const double inverse = 1.0 / placement.scale;
    const double area = inverse * inverse;
    const double toMean = 1.0 / area;
    const int stride = g.patchWidth + 1;
    const double width = g.patchWidth;
    const double height = g.patchHeight;
    const int edgesAcross = view.cols + 1;
    const std::size_t lineSize = static_cast<std::size_t>(edgesAcross) * C;
    above_.assign(lineSize, 0.0);
    lines_.resize(lineSize * (kLinesAtOnce + 1));
    const std::size_t pixels = static_cast<std::size_t>(view.cols) * C;
    means_.resize(pixels);
    widths_.resize(pixels);
    for (int u = 0; u < view.cols; ++u) {
        std::fill_n(widths_.begin() + static_cast<std::ptrdiff_t>(u) * C, C,
                    columns_.at[static_cast<std::size_t>(u) + 1] - columns_.at[static_cast<std::size_t>(u)]);
    }
    // The lines in a ring: the last one made, then up to kLinesAtOnce new ones.
    int lastSlot = 0;
    const auto slot = [&](int k) { return lines_.data() + static_cast<std::size_t>(k % (kLinesAtOnce + 1)) * lineSize; };

    // What a view row is, from the lines of edges above and below it.
    const auto emit = [&](int v, const double* upper, const double* lower) {
        const double coveredY = rows_.at[static_cast<std::size_t>(v) + 1] - rows_.at[static_cast<std::size_t>(v)];
        const double outside = coveredY * kBackground;
        const double all = area * kBackground;
        double* __restrict mean = means_.data();
        const double* __restrict widths = widths_.data();
        for (std::size_t k = 0; k < pixels; ++k) {
            const double sum = lower[k + C] - lower[k] - upper[k + C] + upper[k];
            // What is outside the result counts as the background, by its share.
            mean[k] = (sum + all - widths[k] * outside) * toMean;
        }
        cv::Mat(1, static_cast<int>(pixels), CV_64F, means_.data())
            .convertTo(cv::Mat(1, static_cast<int>(pixels), CV_8U, view.ptr<uchar>(v)), CV_8U);
    };

    // Per patch column: the view edges that fall in it.
    const auto edgeRange = [&](int j, int& from, int& to) {
        from = columns_.firstEdge[static_cast<std::size_t>(j - columns_.firstPatch)];
        to = columns_.firstEdge[static_cast<std::size_t>(j - columns_.firstPatch) + 1];
    };
    const auto drawnIn = [&](int i) {
        return static_cast<int>(
            std::clamp<long long>(drawn - static_cast<long long>(i) * g.patchCount, 0, g.patchCount));
    };

    int v = 0;  // the next line of edges
    for (int i = rows_.firstPatch; i <= rows_.lastPatch; ++i) {
        const int rowEnd = rows_.firstEdge[static_cast<std::size_t>(i - rows_.firstPatch) + 1];
        if (i == g.patchCount) {  // lines past the result's end: all of it is above them
            for (; v < rowEnd; ++v) {
                double* line = slot(lastSlot + 1);
                std::copy(above_.begin(), above_.end(), line);
                if (v > 0) {
                    emit(v - 1, slot(lastSlot), line);
                }
                ++lastSlot;
            }
            break;
        }
        const int rowDrawn = drawnIn(i);
        const std::int16_t* offsets = model.Offset(i, 0);
        // Lines a few at a time; the last pass over the row also adds it to above_.
        do {
            const int count = std::min(kLinesAtOnce, rowEnd - v);
            const bool lastPass = v + count == rowEnd;
            double* line[kLinesAtOnce];
            std::size_t rowAt[kLinesAtOnce];
            double t[kLinesAtOnce];
            double depth[kLinesAtOnce];
            double run[kLinesAtOnce][C] = {};
            double runWhole[C] = {};
            for (int l = 0; l < count; ++l) {
                const auto e = static_cast<std::size_t>(v + l);
                line[l] = slot(lastSlot + 1 + l);
                rowAt[l] = static_cast<std::size_t>(rows_.whole[e]) * stride;
                t[l] = rows_.share[e];
                depth[l] = rows_.inside[e];
            }
            const int* whole = columns_.whole.data();
            const double* share = columns_.share.data();
            const double* inside = columns_.inside.data();
            for (int j = columns_.firstPatch; j <= columns_.lastPatch; ++j) {
                int from = 0;
                int to = 0;
                edgeRange(j, from, to);
                if (j == g.patchCount) {  // edges past the result's end
                    for (int l = 0; l < count; ++l) {
                        for (int u = from; u < to; ++u) {
                            for (int c = 0; c < C; ++c) {
                                line[l][u * C + c] = above_[static_cast<std::size_t>(u) * C + c] + run[l][c];
                            }
                        }
                    }
                    if (lastPass) {
                        for (int u = from; u < to; ++u) {
                            for (int c = 0; c < C; ++c) {
                                above_[static_cast<std::size_t>(u) * C + c] += runWhole[c];
                            }
                        }
                    }
                    break;
                }
                Integral it[C];
                LookUp<C>(offsets + static_cast<std::ptrdiff_t>(j) * 3, j < rowDrawn, it);
                const double* ab = above_.data();
                for (int l = 0; l < count; ++l) {
                    double* out = line[l];
                    double lin[C];
                    const std::uint32_t* top[C];
                    for (int c = 0; c < C; ++c) {
                        lin[c] = it[c].linear * depth[l];
                        top[c] = it[c].table + rowAt[l];
                    }
                    const double tl = t[l];
                    for (int u = from; u < to; ++u) {
                        const int x = whole[u];
                        const double s = share[u];
                        const double in = inside[u];
                        for (int c = 0; c < C; ++c) {
                            const std::uint32_t* a = top[c] + x;
                            const double upper = a[0] + s * (double(a[1]) - double(a[0]));
                            const double lower = a[stride] + s * (double(a[stride + 1]) - double(a[stride]));
                            out[u * C + c] = ab[u * C + c] + run[l][c] + upper + tl * (lower - upper) + lin[c] * in;
                        }
                    }
                    const int y = rows_.whole[static_cast<std::size_t>(v + l)];
                    for (int c = 0; c < C; ++c) {
                        const std::uint32_t* e = it[c].lastColumn + y;
                        run[l][c] += e[0] + tl * (double(e[1]) - double(e[0])) + it[c].linear * width * depth[l];
                    }
                }
                if (lastPass) {
                    double* ab2 = above_.data();
                    for (int u = from; u < to; ++u) {
                        const int x = whole[u];
                        const double s = share[u];
                        const double in = inside[u];
                        for (int c = 0; c < C; ++c) {
                            const std::uint32_t* a = it[c].lastRow + x;
                            ab2[u * C + c] += runWhole[c] + a[0] + s * (double(a[1]) - double(a[0])) +
                                              it[c].linear * height * in;
                        }
                    }
                    for (int c = 0; c < C; ++c) {
                        runWhole[c] += it[c].lastColumn[g.patchHeight] + it[c].linear * width * height;
                    }
                }
            }
            for (int l = 0; l < count; ++l, ++v) {
                if (v > 0) {
                    emit(v - 1, slot(lastSlot), line[l]);
                }
                ++lastSlot;
            }
        } while (v < rowEnd);
    }
}

// The integrals of one patch's channels, each kept until the patch is done: a lookup that has
// to make room drops every table but these.
template <int C>
void PatchworkViewRenderer::LookUp(const std::int16_t* offsets, bool isDrawn, Integral* it)
{
    pinned_ = 0;
    for (int c = 0; c < C; ++c) {
        if (!isDrawn) {
            it[c] = none_;
            continue;
        }
        const int d = c < 3 ? offsets[c] : 0;
        const std::size_t index = static_cast<std::size_t>(c) * kOffsets + d + 255;
        pin_[pinned_++] = index;
        it[c] = known_[index].table != nullptr ? known_[index] : IntegralOf(c, d);
    }
}

}  // namespace vitralis
