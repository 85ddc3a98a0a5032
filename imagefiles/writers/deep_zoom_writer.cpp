/*
 * Writes a Deep Zoom tile pyramid from bands of 8-bit BGR rows, holding at most one tile row with
 * its overlap for each level. Every row goes into a level's buffer. Once the buffer reaches the
 * end of a tile row, that row's tiles are JPEG-encoded into the level's numbered subfolder, and
 * the overlap rows are kept for the next tile row. Rows also pair off and are averaged 2x2 into a
 * row of the next smaller level, which AddRow feeds recursively, so every level fills in a single
 * top-to-bottom pass. Finish only checks that each level wrote all its tile rows.
 */
#include "imagefiles/writers/deep_zoom_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

#include "imagefiles/writers/write_all.h"

namespace vitralis {

namespace {

// Where tile row (or column) `index` of a side of `extent` pixels starts and ends: its own
// pixels and the overlap on each side that has a neighbour.
int TileStart(int index)
{
    // Tile 0 starts at pixel 0, and every later tile starts kDeepZoomOverlap pixels before its own
    // pixels.
    return index == 0 ? 0 : index * kDeepZoomTileSize - kDeepZoomOverlap;
}
int TileEnd(int index, int extent)
{
    return std::min(extent, (index + 1) * kDeepZoomTileSize + kDeepZoomOverlap);
}
int TileCount(int extent)
{
    // Rounds up, so a partly filled last tile still counts.
    return (extent + kDeepZoomTileSize - 1) / kDeepZoomTileSize;
}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void JumpOnError(j_common_ptr info)
{
    // libjpeg's default error_exit ends the process; jumping back to EncodeJpeg's setjmp turns any
    // library error into an empty result instead.
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// The JPEG of `pixels` (8-bit BGR), in memory; empty on failure.
std::vector<unsigned char> EncodeJpeg(const cv::Mat& pixels, int quality)
{
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpOnError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<unsigned char> bytes;
    // Reached a second time only through JumpOnError, so the compressor and any output
    // jpeg_mem_dest allocated are released before returning empty.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(pixels.cols);
    info.image_height = static_cast<JDIMENSION>(pixels.rows);
    info.input_components = 3;
    // JCS_EXT_BGR takes OpenCV's channel order as it is, so rows are passed without a converted
    // copy.
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < pixels.rows; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.ptr<unsigned char>(y));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    bytes.assign(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

}  // namespace

std::vector<cv::Size> DeepZoomLevels(int width, int height)
{
    // Halves with rounding up until 1x1, then reverses, so index 0 is the 1x1 level: 5x3 gives
    // 1x1, 2x1, 3x2, 5x3.
    std::vector<cv::Size> levels{cv::Size(width, height)};
    while (levels.back().width > 1 || levels.back().height > 1) {
        const cv::Size& last = levels.back();
        levels.emplace_back((last.width + 1) / 2, (last.height + 1) / 2);
    }
    return {levels.rbegin(), levels.rend()};
}

std::string DeepZoomDescriptor(int width, int height)
{
    // Records the full size, the tile size and the overlap a viewer needs to find the
    // level/column_row.jpeg files this writer names.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\"\n"
           "  Format=\"jpeg\"\n"
           "  Overlap=\"" +
           std::to_string(kDeepZoomOverlap) +
           "\"\n"
           "  TileSize=\"" +
           std::to_string(kDeepZoomTileSize) +
           "\"\n"
           "  >\n"
           "  <Size \n"
           "    Height=\"" +
           std::to_string(height) +
           "\"\n"
           "    Width=\"" +
           std::to_string(width) +
           "\"\n"
           "  />\n"
           "</Image>\n";
}

// One level: the rows of its current tile row (with the overlap above), and the row waiting
// for its pair to make the level below.
struct DeepZoomWriter::Level {
    int number = 0;
    cv::Size size;
    int folder = -1;
    cv::Mat rows;     // from `first` on
    int first = 0;    // the level's row that rows' first is
    int count = 0;    // rows held
    int tileRow = 0;  // the next tile row to write
    cv::Mat pending;  // an even row, waiting for the odd one below it
    bool hasPending = false;
    std::vector<unsigned char> halved;  // a row of the level below

    ~Level()
    {
        if (folder >= 0) {
            close(folder);
        }
    }
};

DeepZoomWriter::DeepZoomWriter(int folder, int width, int height, int quality)
    : folder_(folder), width_(width), height_(height), quality_(quality)
{
    if (width <= 0 || height <= 0) {
        failed_ = true;
        return;
    }
    const std::vector<cv::Size> sizes = DeepZoomLevels(width, height);
    // Built from the full-size level down, so levels_[0] takes the bands and each later entry is
    // the next smaller level; number keeps the pyramid's numbering, with full size highest.
    for (std::size_t k = sizes.size(); k-- > 0;) {
        auto level = std::make_unique<Level>();
        level->number = static_cast<int>(k);
        level->size = sizes[k];
        // Room for one tile plus overlap above and below; a level shorter than that holds all its
        // rows.
        const int held = std::min(level->size.height, kDeepZoomTileSize + 2 * kDeepZoomOverlap);
        level->rows.create(held, level->size.width, CV_8UC3);
        level->pending.create(1, level->size.width, CV_8UC3);
        if (k > 0) {
            // Room for one averaged row of the next smaller level; the 1x1 level, at k 0, has none
            // below it.
            level->halved.resize(static_cast<std::size_t>(sizes[k - 1].width) * 3);
        }
        levels_.push_back(std::move(level));
    }
}

DeepZoomWriter::~DeepZoomWriter() = default;

bool DeepZoomWriter::WriteTile(Level& level, const cv::Mat& pixels, int column, int row)
{
    // A level's folder is made and opened at its first tile; EEXIST is accepted, so an existing
    // folder is reused.
    if (level.folder < 0) {
        const std::string name = std::to_string(level.number);
        if (mkdirat(folder_, name.c_str(), 0777) != 0 && errno != EEXIST) {
            WriteFailed();
            return false;
        }
        level.folder = openat(folder_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (level.folder < 0) {
            WriteFailed();
            return false;
        }
    }
    const std::vector<unsigned char> jpeg = EncodeJpeg(pixels, quality_);
    if (jpeg.empty()) {
        LibraryFailed("libjpeg");
        return false;
    }
    const std::string name = std::to_string(column) + "_" + std::to_string(row) + ".jpeg";
    const int fd =
        openat(level.folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        WriteFailed();
        return false;
    }
    bool written = WriteAll(fd, jpeg.data(), jpeg.size());
    if (!written) {
        WriteFailed();
    }
    // A close that fails after a complete write still fails the tile, while an earlier write
    // failure keeps its own errno.
    if (close(fd) != 0 && written) {
        WriteFailed();
        written = false;
    }
    return written;
}

bool DeepZoomWriter::WriteTileRow(std::size_t index)
{
    Level& level = *levels_[index];
    const int top = TileStart(level.tileRow);
    const int bottom = TileEnd(level.tileRow, level.size.height);
    for (int column = 0; column < TileCount(level.size.width); ++column) {
        const int left = TileStart(column);
        const int right = TileEnd(column, level.size.width);
        const cv::Mat tile =
            level.rows(cv::Range(top - level.first, bottom - level.first), cv::Range(left, right));
        if (!WriteTile(level, tile, column, level.tileRow)) {
            return false;
        }
    }
    ++level.tileRow;
    // The next tile row starts with the overlap above it: keep those rows, drop the rest.
    if (level.tileRow < TileCount(level.size.height)) {
        // The rows from the next tile row's start, its upper overlap, to the last held row move to
        // the front of the buffer, and count shrinks to them.
        const int keep = level.first + level.count - TileStart(level.tileRow);
        level.rows.rowRange(level.count - keep, level.count).copyTo(level.rows.rowRange(0, keep));
        level.first = TileStart(level.tileRow);
        level.count = keep;
    }
    return true;
}

bool DeepZoomWriter::AddRow(std::size_t index, const unsigned char* row)
{
    Level& level = *levels_[index];
    const std::size_t bytes = static_cast<std::size_t>(level.size.width) * 3;
    std::memcpy(level.rows.ptr(level.count), row, bytes);
    ++level.count;
    const int y = level.first + level.count - 1;
    // A tile row is written as soon as its last row has arrived, its lower overlap included.
    if (y + 1 == TileEnd(level.tileRow, level.size.height) && !WriteTileRow(index)) {
        return false;
    }
    // The last entry is the 1x1 level, which feeds nothing below it.
    if (index + 1 == levels_.size()) {
        return true;
    }
    // Rows pair off for the level below; an odd last row pairs with itself.
    const bool last = y + 1 == level.size.height;
    // An even row waits in pending; if it is also the level's last row it falls through and is
    // averaged with itself.
    if (!level.hasPending) {
        std::memcpy(level.pending.ptr(), row, bytes);
        level.hasPending = true;
        if (!last) {
            return true;
        }
    }
    const unsigned char* upper = level.pending.ptr();
    const unsigned char* lower = row;
    const int width = level.size.width;
    const int halvedWidth = levels_[index + 1]->size.width;
    for (int x = 0; x < halvedWidth; ++x) {
        const int a = 2 * x;
        // For an odd width the last output pixel repeats the last column: with width 5,
        // halvedWidth is 3, and x 2 averages columns 4 and 4.
        const int b = std::min(2 * x + 1, width - 1);
        for (int c = 0; c < 3; ++c) {
            const int sum = upper[a * 3 + c] + upper[b * 3 + c] + lower[a * 3 + c] + lower[b * 3 + c];
            level.halved[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                static_cast<unsigned char>((sum + 2) / 4);
        }
    }
    level.hasPending = false;
    // Recursion goes at most one call per smaller level, and each halved row feeds that level's
    // own tiles and pairing in turn.
    return AddRow(index + 1, level.halved.data());
}

bool DeepZoomWriter::WriteBand(const cv::Mat& band)
{
    // Only 3-channel bands are accepted, matching the BGR input EncodeJpeg expects.
    if (failed_ || !BandFits(band, width_, height_, 3, rowsWritten_)) {
        failed_ = true;
        return false;
    }
    for (int y = 0; y < band.rows; ++y) {
        if (!AddRow(0, band.ptr(y))) {
            failed_ = true;
            return false;
        }
    }
    rowsWritten_ += band.rows;
    return true;
}

bool DeepZoomWriter::Finish()
{
    if (failed_ || rowsWritten_ != height_) {
        return false;
    }
    for (const auto& level : levels_) {
        // Tile rows are written only when their last row arrives, so tileRow reaching each level's
        // tile count shows that every tile exists.
        if (level->tileRow != TileCount(level->size.height)) {
            return false;
        }
    }
    return true;
}

}  // namespace vitralis
