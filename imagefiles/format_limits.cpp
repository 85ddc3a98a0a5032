/*
 * Tells whether a picture of a given width, height and channel count fits in the format named by a
 * file extension, so that a write can be refused before the encoder runs. The extension is
 * compared without regard to case, and extensions not named here hold any size.
 */
#include "imagefiles/format_limits.h"

#include <algorithm>
#include <cctype>

namespace vitralis {

namespace {

constexpr std::int64_t kJpegMaxSide = 65500;
constexpr std::int64_t kWebPMaxSide = 16383;
constexpr std::int64_t kBmpMaxFileSize = 0xFFFFFFFFLL;

// The file the BMP encoder writes: 54 header bytes, a 256-entry palette for grey images,
// and rows padded to 4 bytes.
std::int64_t BmpFileSize(std::int64_t width, std::int64_t height, int channels)
{
    // Each row is rounded up to a multiple of 4 bytes. For example, 5 pixels of 3 channels make 15
    // bytes, stored as 16.
    const std::int64_t rowBytes = (width * channels + 3) / 4 * 4;
    return 54 + (channels == 1 ? 1024 : 0) + rowBytes * height;
}

}  // namespace

bool FormatCanHold(const std::string& extension, std::int64_t width, std::int64_t height, int channels)
{
    std::string name = extension;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == ".jpg" || name == ".jpeg" || name == ".jpe") {
        return width <= kJpegMaxSide && height <= kJpegMaxSide;
    }
    if (name == ".webp") {
        return width <= kWebPMaxSide && height <= kWebPMaxSide;
    }
    if (name == ".bmp" || name == ".dib") {
        return BmpFileSize(width, height, channels) <= kBmpMaxFileSize;
    }
    return true;
}

}  // namespace vitralis
