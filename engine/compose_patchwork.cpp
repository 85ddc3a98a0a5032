#include "engine/compose_patchwork.h"

#include <array>
#include <climits>
#include <cstdint>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/block_means.h"
#include "engine/memory_budget.h"
#include "engine/offset_tile.h"

namespace vitralis {

PatchworkGeometry ValidatePatchwork(const cv::Mat& source, int patchCount)
{
    using Kind = PatchworkError::Kind;
    if (source.empty() || source.depth() != CV_8U || source.channels() > 4 || source.dims != 2) {
        throw PatchworkError(Kind::InvalidSource, "the source must be a non-empty 8-bit image");
    }
    if (patchCount < 1) {
        throw PatchworkError(Kind::InvalidCount, "the patch count must be at least 1");
    }
    const PatchworkGeometry g = ComputeGeometry(source.cols, source.rows, patchCount);
    if (g.patchHeight == 0) {
        throw PatchworkError(Kind::ZeroPatchHeight, "the source is more than 100 times wider than tall");
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(g.resultWidth) *
                                static_cast<std::uint64_t>(g.resultHeight) * source.elemSize();
    if (g.resultHeight > INT_MAX || !ResultFitsInMemory(bytes)) {
        throw PatchworkError(Kind::ResultTooLarge, "the result does not fit in the available memory");
    }
    return g;
}

cv::Mat ComposePatchwork(const cv::Mat& source, int patchCount, const ComposeHooks& hooks)
{
    const PatchworkGeometry g = ValidatePatchwork(source, patchCount);
    const cv::Scalar globalMean = cv::mean(source);

    cv::Mat result;
    try {
        // Not cleared: every pixel is written by the time the last patch is done.
        result.create(static_cast<int>(g.resultHeight), static_cast<int>(g.resultWidth), source.type());
    } catch (const cv::Exception&) {
        throw PatchworkError(PatchworkError::Kind::ResultTooLarge, "the result cannot be allocated");
    } catch (const std::bad_alloc&) {
        throw PatchworkError(PatchworkError::Kind::ResultTooLarge, "the result cannot be allocated");
    }
    AdviseHugePages(result.data, result.total() * result.elemSize());

    // Every patch starts from the same resized copy, so one resize serves the whole run.
    cv::Mat tile;
    cv::resize(source, tile, cv::Size(g.patchWidth, g.patchHeight), 0, 0, cv::INTER_CUBIC);
    OffsetTile offsetTile(tile);
    BlockMeans blockMeans(source, g);

    if (hooks.preview != nullptr) {
        hooks.preview->Begin(result, g);
    }
    const int channels = source.channels();
    const int total = patchCount * patchCount;
    for (int i = 0; i < patchCount; ++i) {
        blockMeans.ComputeRow(i);
        for (int j = 0; j < patchCount; ++j) {
            if (hooks.progress) {
                hooks.progress((i * patchCount + j) * 100 / total);
            }
            if (hooks.dispatchEvents) {
                hooks.dispatchEvents();
            }
            std::array<int, 4> offset{0, 0, 0, 0};
            for (int c = 0; c < channels && c < 3; ++c) {
                offset[c] = cvRound(blockMeans.Mean(j, c) - globalMean[c]);
            }
            const cv::Rect patchRect = PatchRect(g, i, j);
            cv::Mat patch = result(patchRect);
            offsetTile.Draw(offset, patch);
            if (hooks.preview != nullptr) {
                hooks.preview->PatchDone(result, patchRect);
            }
        }
    }
    if (hooks.preview != nullptr) {
        hooks.preview->Finish(result);
    }
    return result;
}

}  // namespace vitralis
