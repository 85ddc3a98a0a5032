/*
 * Composes an n x n grid in which each patch is the whole source, resized by cubic interpolation
 * to 100 pixels wide. Each patch is then shifted per channel by its block's mean minus the whole
 * source's mean.
 */
#include "tests/literal_patchwork.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace vitralis::testing {

// Deliberately independent of the engine's geometry code: the formulas are written out here.
cv::Mat LiteralPatchwork(const cv::Mat& source, int n)
{
    const int w = source.cols;
    const int h = source.rows;
    const int pw = 100;
    // Patch height keeps the aspect: 64 x 16 gives 25, so 12 patches make 1200 x 300.
    const int ph = (h * 100) / w;
    const int bw = (w + n - 1) / n;
    const int bh = (h + n - 1) / n;
    const cv::Scalar global = cv::mean(source);
    cv::Mat result(n * ph, n * pw, source.type());
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            cv::Mat patch = result(cv::Rect(j * pw, i * ph, pw, ph));
            cv::resize(source, patch, patch.size(), 0, 0, cv::INTER_CUBIC);
            const cv::Scalar block = cv::mean(source(cv::Rect((w * j) / n, (h * i) / n, bw, bh)));
            const cv::Scalar offset(block[0] - global[0], block[1] - global[1], block[2] - global[2], 0);
            cv::add(patch, offset, patch);
        }
    }
    return result;
}

}  // namespace vitralis::testing
