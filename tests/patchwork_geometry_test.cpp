/*
 * Checks the patchwork geometry. ComputeGeometry turns a source of w by h pixels and N patches a
 * side into patch, result and block sizes, and SourceBlockRect and PatchRect then place the block
 * and the patch at a (row, column) within the source and the result. Worked examples fix exact
 * numbers. A sweep over many sizes then checks that the patches tile the result and that the
 * blocks cover the source from edge to edge.
 */
#include "engine/patchwork_geometry.h"

#include <vector>

#include <gtest/gtest.h>

namespace vitralis {
namespace {

// One expected geometry. In every row resultWidth is 100·N, resultHeight is patchHeight·N, and the
// block size is w/N and h/N rounded up: for example 640/30 = 21.3 gives 22, and 20/30 gives 1.
struct GeometryExample {
    int w, h, n;
    int patchHeight;
    long long resultWidth, resultHeight;
    int blockWidth, blockHeight;
    std::vector<int> firstXs, firstYs;  // the first few block origins
};

// The origins in each row follow floor(k·w/N): for 640 and N = 30, 3·640/30 = 64 and 4·640/30 =
// 85.3 gives 85. The last row has a patch height of 0, since 100·5/1000 is below one.
const GeometryExample kExamples[] = {
    {640, 480, 30, 75, 3000, 2250, 22, 16, {0, 21, 42, 64, 85}, {0, 16, 32, 48}},
    {101,
     57,
     10,
     56,
     1000,
     560,
     11,
     6,
     {0, 10, 20, 30, 40, 50, 60, 70, 80, 90},
     {0, 5, 11, 17, 22, 28, 34, 39, 45, 51}},
    {3000, 2000, 30, 66, 3000, 1980, 100, 67, {0, 100, 200}, {0, 66, 133, 200, 266}},
    {20, 15, 30, 75, 3000, 2250, 1, 1, {0, 0, 1, 2, 2, 3, 4, 4}, {0, 0, 1, 1, 2, 2}},
    {800, 600, 1, 75, 100, 75, 800, 600, {0}, {0}},
    {1000, 5, 7, 0, 700, 0, 143, 1, {0, 142, 285}, {0, 0, 1}},
};

TEST(PatchworkGeometry, WorkedExamples)
{
    for (const GeometryExample& e : kExamples) {
        SCOPED_TRACE(testing::Message() << e.w << "x" << e.h << " N=" << e.n);
        const PatchworkGeometry g = ComputeGeometry(e.w, e.h, e.n);
        // The patch width is 100 in every example, whatever the source or N.
        EXPECT_EQ(g.patchWidth, 100);
        EXPECT_EQ(g.patchHeight, e.patchHeight);
        EXPECT_EQ(g.resultWidth, e.resultWidth);
        EXPECT_EQ(g.resultHeight, e.resultHeight);
        EXPECT_EQ(g.blockWidth, e.blockWidth);
        EXPECT_EQ(g.blockHeight, e.blockHeight);
        for (size_t j = 0; j < e.firstXs.size(); ++j) {
            EXPECT_EQ(SourceBlockRect(g, 0, static_cast<int>(j)).x, e.firstXs[j]) << "column " << j;
        }
        for (size_t i = 0; i < e.firstYs.size(); ++i) {
            EXPECT_EQ(SourceBlockRect(g, static_cast<int>(i), 0).y, e.firstYs[i]) << "row " << i;
        }
    }
}

TEST(PatchworkGeometry, LastBlocksEndAtTheSourceEdge)
{
    // For the last column of 640 at N = 30, floor(29·640/30) = 618, and 618 plus the block width
    // 22 is 640. For the last row of 57 at N = 10, 51 plus 6 is 57.
    EXPECT_EQ(SourceBlockRect(ComputeGeometry(640, 480, 30), 0, 29).x, 618);
    EXPECT_EQ(SourceBlockRect(ComputeGeometry(101, 57, 10), 9, 0).y, 51);
}

// Over a grid of sizes: patches tile the result, blocks stay inside the source and end at
// its edge, and neighbours overlap by at most one pixel.
TEST(PatchworkGeometry, InvariantsHoldOverManySizes)
{
    for (int w : {1, 2, 7, 29, 30, 31, 100, 641}) {
        for (int n : {1, 2, 3, 29, 30, 31, 1000}) {
            // Heights are near three quarters of the width, plus one so that w = 1 still gets a
            // height of 1.
            const int h = w * 3 / 4 + 1;
            SCOPED_TRACE(testing::Message() << w << "x" << h << " N=" << n);
            const PatchworkGeometry g = ComputeGeometry(w, h, n);
            cv::Rect last = PatchRect(g, n - 1, n - 1);
            EXPECT_EQ(last.x + last.width, g.resultWidth);
            EXPECT_EQ(last.y + last.height, g.resultHeight);
            // 1 % n is 0 when N is 1, so this checks the second patch only when there is one.
            EXPECT_EQ(PatchRect(g, 1 % n, 1 % n).x, (1 % n) * 100);
            int overlaps = 0;
            for (int j = 0; j < n; ++j) {
                const cv::Rect b = SourceBlockRect(g, j, j);
                ASSERT_GE(b.x, 0);
                ASSERT_LE(b.x + b.width, w);
                ASSERT_LE(b.y + b.height, h);
                if (j > 0) {
                    const cv::Rect prev = SourceBlockRect(g, j - 1, j - 1);
                    const int gap = b.x - (prev.x + prev.width);
                    ASSERT_LE(gap, 0) << "blocks " << j - 1 << " and " << j << " leave a gap";
                    // The one-pixel bound on overlap is checked only when there are no more blocks
                    // than source columns.
                    if (n <= w) {
                        ASSERT_GE(gap, -1);
                    }
                    overlaps += gap < 0;
                }
            }
            EXPECT_EQ(SourceBlockRect(g, n - 1, n - 1).x + g.blockWidth, w);
            EXPECT_EQ(SourceBlockRect(g, n - 1, n - 1).y + g.blockHeight, h);
            if (n <= w && w % n != 0) {
                // Each step of floor(j·w/N) that is shorter than the block width leaves one
                // overlap. With w = 31 and N = 30, every step is 1 and the blocks are 2 wide,
                // which gives 30 − 1 = 29 overlaps.
                EXPECT_EQ(overlaps, n - w % n);
            }
        }
    }
}

}  // namespace
}  // namespace vitralis
