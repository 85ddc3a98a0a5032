// A Deep Zoom pyramid written as the bands of the result come: 254-pixel JPEG tiles with a
// 1-pixel overlap, LEVEL/COLUMN_ROW.jpeg, every level down to 1 x 1, each level the one above
// halved by 2 x 2 means. Each level keeps one row of tiles and its overlap, never the result.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "imagefiles/writers/band_writer.h"

namespace vitralis {

constexpr int kDeepZoomTileSize = 254;
constexpr int kDeepZoomOverlap = 1;

// The sides of every level, from level 0 (1 x 1) to the full size, each halved rounding up.
std::vector<cv::Size> DeepZoomLevels(int width, int height);

// The descriptor, NAME.dzi, of a width x height pyramid.
std::string DeepZoomDescriptor(int width, int height);

class DeepZoomWriter : public BandWriter {
public:
    // Tiles go into the folder open as `folder` (kept open by the caller), one folder per
    // level, made as needed. An 8-bit BGR image; `quality` is JPEG's.
    DeepZoomWriter(int folder, int width, int height, int quality = 75);
    ~DeepZoomWriter() override;
    DeepZoomWriter(const DeepZoomWriter&) = delete;
    DeepZoomWriter& operator=(const DeepZoomWriter&) = delete;

    bool WriteBand(const cv::Mat& band) override;
    bool Finish() override;

private:
    struct Level;
    bool AddRow(std::size_t level, const unsigned char* row);
    bool WriteTileRow(std::size_t level);
    bool WriteTile(Level& level, const cv::Mat& pixels, int column, int row);

    int folder_;
    int width_;
    int height_;
    int quality_;
    int rowsWritten_ = 0;
    bool failed_ = false;
    std::vector<std::unique_ptr<Level>> levels_;  // the full size first
};

}  // namespace vitralis
