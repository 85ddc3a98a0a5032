#include "engine/patchwork_view.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

namespace vitralis {

namespace {

// Enough for every offset of every channel of a tile of up to about 200 x 100 pixels; larger
// tiles keep fewer and work them out again.
constexpr std::size_t kCacheBudget = 64u << 20;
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

PatchworkViewRenderer::PatchworkViewRenderer() = default;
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

void PatchworkViewRenderer::SpanAxis(double origin, double scale, int viewSize, int patchSize, int patches,
                                     Axis& axis)
{
    axis.start.clear();
    axis.view.clear();
    axis.length.clear();
    axis.bounds.clear();
    axis.covered.assign(static_cast<std::size_t>(viewSize), 0.0);
    const double resultSize = static_cast<double>(patchSize) * patches;
    // Every edge is worked out the same way wherever it is needed, so neighbours meet exactly.
    const auto edge = [&](int u) { return origin + u / scale; };
    const double lo = std::max(0.0, edge(0));
    const double hi = std::min(resultSize, edge(viewSize));
    if (lo >= hi) {
        axis.firstPatch = 0;
        axis.start.push_back(0);
        return;
    }
    axis.firstPatch = std::min(patches - 1, static_cast<int>(lo / patchSize));
    const int lastPatch = std::min(patches - 1, static_cast<int>(hi / patchSize));
    const auto bound = [&](double at) {
        Bound b{};
        Split(at, patchSize, b.whole, b.share);
        return b;
    };
    for (int p = axis.firstPatch; p <= lastPatch; ++p) {
        axis.start.push_back(static_cast<int>(axis.view.size()));
        const double start = static_cast<double>(p) * patchSize;
        const double from = std::max(lo, start);
        const double to = std::min(hi, start + patchSize);
        int u = std::clamp(static_cast<int>(std::floor((from - origin) * scale)), 0, viewSize - 1);
        while (u > 0 && edge(u) > from) {
            --u;
        }
        while (u + 1 < viewSize && edge(u + 1) <= from) {
            ++u;
        }
        axis.bounds.push_back(bound(from - start));
        for (double at = from; at < to && u < viewSize; ++u) {
            const double next = std::min(to, edge(u + 1));
            if (next <= at) {
                continue;
            }
            axis.view.push_back(u);
            axis.length.push_back(next - at);
            axis.bounds.push_back(bound(next - start));
            axis.covered[u] += next - at;
            at = next;
        }
    }
    axis.start.push_back(static_cast<int>(axis.view.size()));
}

void PatchworkViewRenderer::Prepare(const PatchworkModel& model)
{
    if (preparedFor_ == &model && preparedRun_ == model.run()) {
        return;
    }
    preparedFor_ = &model;
    preparedRun_ = model.run();
    tile_ = &model.tile();
    cache_.clear();
    cache_.resize(static_cast<std::size_t>(model.channels()) * kOffsets);
    cachedBytes_ = 0;
    const cv::Mat& tile = model.tile();
    const int channels = model.channels();
    const int stride = tile.cols + 1;
    plain_.assign(static_cast<std::size_t>(channels) * stride * (tile.rows + 1), 0);
    for (int c = 0; c < channels; ++c) {
        tileMin_[c] = 255;
        tileMax_[c] = 0;
        std::uint32_t* sat = plain_.data() + static_cast<std::size_t>(c) * stride * (tile.rows + 1);
        for (int y = 0; y < tile.rows; ++y) {
            const uchar* in = tile.ptr<uchar>(y);
            std::uint32_t run = 0;
            for (int x = 0; x < tile.cols; ++x) {
                const int value = in[x * channels + c];
                tileMin_[c] = std::min(tileMin_[c], value);
                tileMax_[c] = std::max(tileMax_[c], value);
                run += static_cast<std::uint32_t>(value);
                sat[(y + 1) * stride + x + 1] = sat[y * stride + x + 1] + run;
            }
        }
    }
}

const std::uint32_t* PatchworkViewRenderer::Integral(int channel, int offset)
{
    if (tileMin_[channel] + offset >= 0 && tileMax_[channel] + offset <= 255) {
        return nullptr;
    }
    auto& slot = cache_[static_cast<std::size_t>(channel) * kOffsets + offset + 255];
    if (slot) {
        return slot->data();
    }
    const cv::Mat& tile = *tile_;
    const int channels = tile.channels();
    const int stride = tile.cols + 1;
    const std::size_t entries = static_cast<std::size_t>(stride) * (tile.rows + 1);
    if (cachedBytes_ + entries * sizeof(std::uint32_t) > kCacheBudget) {
        for (auto& other : cache_) {
            other.reset();
        }
        cachedBytes_ = 0;
    }
    slot = std::make_unique<std::vector<std::uint32_t>>(entries, 0);
    cachedBytes_ += entries * sizeof(std::uint32_t);
    std::uint32_t* sat = slot->data();
    for (int y = 0; y < tile.rows; ++y) {
        const uchar* in = tile.ptr<uchar>(y);
        std::uint32_t run = 0;
        for (int x = 0; x < tile.cols; ++x) {
            run += static_cast<std::uint32_t>(std::clamp(in[x * channels + channel] + offset, 0, 255));
            sat[(y + 1) * stride + x + 1] = sat[y * stride + x + 1] + run;
        }
    }
    return sat;
}

void PatchworkViewRenderer::RenderArea(const PatchworkModel& model, const ViewPlacement& placement,
                                       cv::Mat& view)
{
    const PatchworkGeometry& g = model.geometry();
    Prepare(model);
    SpanAxis(placement.left, placement.scale, view.cols, g.patchWidth, g.patchCount, columns_);
    SpanAxis(placement.top, placement.scale, view.rows, g.patchHeight, g.patchCount, rows_);
    const int channels = view.channels();
    const int stride = g.patchWidth + 1;
    const std::size_t entries = static_cast<std::size_t>(stride) * (g.patchHeight + 1);
    const long long drawn = model.drawn();
    const double inverse = 1.0 / placement.scale;
    const double area = inverse * inverse;
    view.setTo(cv::Scalar::all(kBackground));

    // The sums of the view rows the current patch row reaches, which may reach on into the
    // next patch rows; a row is finished once no later patch row reaches it.
    const std::size_t rowLength = static_cast<std::size_t>(view.cols) * channels;
    std::vector<double> sums;
    int sumsTop = 0;
    int sumsRows = 0;
    const auto finish = [&](int upTo) {  // writes the view rows above upTo
        int done = 0;
        for (; done < sumsRows && sumsTop + done < upTo; ++done) {
            const int v = sumsTop + done;
            const double* in = sums.data() + static_cast<std::size_t>(done) * rowLength;
            uchar* out = view.ptr<uchar>(v);
            for (int u = 0; u < view.cols; ++u) {
                const double rest = (area - columns_.covered[u] * rows_.covered[v]) * kBackground;
                for (int c = 0; c < channels; ++c) {
                    out[u * channels + c] = cv::saturate_cast<uchar>((in[u * channels + c] + rest) / area);
                }
            }
        }
        sums.erase(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(done * rowLength));
        sumsTop += done;
        sumsRows -= done;
    };

    // The integral at the grid of a patch's cuts, one channel at a time.
    std::vector<double> grid;
    for (int pi = 0; pi < rows_.patches(); ++pi) {
        const int i = rows_.firstPatch + pi;
        const int rowFirst = rows_.start[pi];
        const int rowPieces = rows_.start[pi + 1] - rowFirst;
        if (rowPieces == 0) {
            continue;
        }
        const Bound* yBounds = rows_.bounds.data() + rowFirst + pi;
        const int firstView = rows_.view[rowFirst];
        const int lastView = rows_.view[rowFirst + rowPieces - 1];
        if (sumsRows == 0) {
            sumsTop = firstView;
        }
        finish(firstView);
        if (sumsRows == 0) {
            sumsTop = firstView;
        }
        if (sumsTop + sumsRows <= lastView) {
            sums.resize(sums.size() + (lastView + 1 - sumsTop - sumsRows) * rowLength, 0.0);
            sumsRows = lastView + 1 - sumsTop;
        }
        for (int pj = 0; pj < columns_.patches(); ++pj) {
            const int j = columns_.firstPatch + pj;
            if (static_cast<long long>(i) * g.patchCount + j >= drawn) {
                continue;  // not drawn yet: black
            }
            const int columnFirst = columns_.start[pj];
            const int columnPieces = columns_.start[pj + 1] - columnFirst;
            if (columnPieces == 0) {
                continue;
            }
            const Bound* xBounds = columns_.bounds.data() + columnFirst + pj;
            const std::int16_t* offset = model.Offset(i, j);
            grid.resize(static_cast<std::size_t>(rowPieces + 1) * (columnPieces + 1));
            for (int c = 0; c < channels; ++c) {
                const int d = c < 3 ? offset[c] : 0;
                const std::uint32_t* clamped = Integral(c, d);
                const std::uint32_t* sat = clamped != nullptr ? clamped : plain_.data() + c * entries;
                // Bilinear in the integral is the exact sum over a rectangle with fractional
                // edges. The integral is 0 along the top and left edges, and an edge on a whole
                // pixel needs one row or column of it.
                for (int l = 0; l <= rowPieces; ++l) {
                    const Bound& y = yBounds[l];
                    double* out = grid.data() + static_cast<std::size_t>(l) * (columnPieces + 1);
                    if (y.whole == 0 && y.share == 0.0) {
                        std::fill_n(out, columnPieces + 1, 0.0);
                        continue;
                    }
                    const std::uint32_t* top = sat + static_cast<std::size_t>(y.whole) * stride;
                    const auto at = [](const std::uint32_t* line, const Bound& x) {
                        return x.share == 0.0
                                   ? double(line[x.whole])
                                   : line[x.whole] + x.share * (double(line[x.whole + 1]) - line[x.whole]);
                    };
                    if (y.share == 0.0) {
                        for (int k = 0; k <= columnPieces; ++k) {
                            out[k] = at(top, xBounds[k]);
                        }
                    } else {
                        const std::uint32_t* bottom = top + stride;
                        for (int k = 0; k <= columnPieces; ++k) {
                            const double upper = at(top, xBounds[k]);
                            out[k] = upper + y.share * (at(bottom, xBounds[k]) - upper);
                        }
                    }
                }
                for (int l = 0; l < rowPieces; ++l) {
                    const double* above = grid.data() + static_cast<std::size_t>(l) * (columnPieces + 1);
                    const double* below = above + columnPieces + 1;
                    const double rowLengthHere = rows_.length[rowFirst + l];
                    double* target =
                        sums.data() +
                        static_cast<std::size_t>(rows_.view[rowFirst + l] - sumsTop) * rowLength + c;
                    for (int k = 0; k < columnPieces; ++k) {
                        double cell = below[k + 1] - above[k + 1] - below[k] + above[k];
                        if (clamped == nullptr) {
                            cell += d * rowLengthHere * columns_.length[columnFirst + k];
                        }
                        target[static_cast<std::size_t>(columns_.view[columnFirst + k]) * channels] += cell;
                    }
                }
            }
        }
    }
    finish(view.rows);
}

}  // namespace vitralis
