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

// Between view pixels, in patch pixels: a pixel that ends exactly on a patch edge is split as
// 99 + 1, so both ends read the integral at a whole pixel and its next.
void Split(double at, int size, int& whole, double& share)
{
    whole = std::min(static_cast<int>(std::floor(at)), size - 1);
    whole = std::max(whole, 0);
    share = at - whole;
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
    const double resultSize = static_cast<double>(patchSize) * patches;
    axis.first.assign(static_cast<std::size_t>(viewSize) + 1, 0);
    axis.pieces.clear();
    for (int u = 0; u < viewSize; ++u) {
        axis.first[u] = static_cast<int>(axis.pieces.size());
        const double from = std::max(0.0, origin + u / scale);
        const double to = std::min(resultSize, origin + (u + 1) / scale);
        if (from >= to) {
            continue;
        }
        for (int p = static_cast<int>(from / patchSize); p < patches; ++p) {
            const double start = static_cast<double>(p) * patchSize;
            if (start >= to) {
                break;
            }
            Piece piece{};
            piece.patch = p;
            const double a = std::max(from, start) - start;
            const double b = std::min(to, start + patchSize) - start;
            if (b <= a) {
                continue;
            }
            Split(a, patchSize, piece.from, piece.fromShare);
            Split(b, patchSize, piece.to, piece.toShare);
            piece.length = b - a;
            axis.pieces.push_back(piece);
        }
    }
    axis.first[viewSize] = static_cast<int>(axis.pieces.size());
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

    // The integral over tile rows from..to of one channel, at tile columns x and x + 1.
    const auto column = [&](const std::uint32_t* sat, const Piece& rows, int x, double& at, double& next) {
        const std::uint32_t* top0 = sat + static_cast<std::size_t>(rows.from) * stride + x;
        const std::uint32_t* top1 = top0 + stride;
        const std::uint32_t* bottom0 = sat + static_cast<std::size_t>(rows.to) * stride + x;
        const std::uint32_t* bottom1 = bottom0 + stride;
        const double a = rows.fromShare;
        const double b = rows.toShare;
        at = ((1.0 - b) * bottom0[0] + b * bottom1[0]) - ((1.0 - a) * top0[0] + a * top1[0]);
        next = ((1.0 - b) * bottom0[1] + b * bottom1[1]) - ((1.0 - a) * top0[1] + a * top1[1]);
    };
    const auto rectangle = [&](const std::uint32_t* sat, const Piece& rows, const Piece& cols) {
        double from0 = 0.0;
        double from1 = 0.0;
        double to0 = 0.0;
        double to1 = 0.0;
        column(sat, rows, cols.from, from0, from1);
        column(sat, rows, cols.to, to0, to1);
        return ((1.0 - cols.toShare) * to0 + cols.toShare * to1) -
               ((1.0 - cols.fromShare) * from0 + cols.fromShare * from1);
    };

    double sums[4];
    for (int v = 0; v < view.rows; ++v) {
        uchar* out = view.ptr<uchar>(v);
        const Piece* rowsBegin = rows_.pieces.data() + rows_.first[v];
        const Piece* rowsEnd = rows_.pieces.data() + rows_.first[v + 1];
        for (int u = 0; u < view.cols; ++u, out += channels) {
            const Piece* colsBegin = columns_.pieces.data() + columns_.first[u];
            const Piece* colsEnd = columns_.pieces.data() + columns_.first[u + 1];
            std::fill_n(sums, 4, 0.0);
            double covered = 0.0;
            for (const Piece* r = rowsBegin; r != rowsEnd; ++r) {
                const long long rowStart = static_cast<long long>(r->patch) * g.patchCount;
                for (const Piece* q = colsBegin; q != colsEnd; ++q) {
                    const double cell = r->length * q->length;
                    covered += cell;
                    if (rowStart + q->patch >= drawn) {
                        continue;  // not drawn yet: black
                    }
                    const std::int16_t* offset = model.Offset(r->patch, q->patch);
                    for (int c = 0; c < channels; ++c) {
                        const int d = c < 3 ? offset[c] : 0;
                        const std::uint32_t* clamped = Integral(c, d);
                        if (clamped != nullptr) {
                            sums[c] += rectangle(clamped, *r, *q);
                        } else {
                            sums[c] += rectangle(plain_.data() + c * entries, *r, *q) + d * cell;
                        }
                    }
                }
            }
            const double rest = std::max(0.0, area - covered) * kBackground;
            for (int c = 0; c < channels; ++c) {
                out[c] = cv::saturate_cast<uchar>((sums[c] + rest) / area);
            }
        }
    }
}

}  // namespace vitralis
