// The first frame of a GIF, decoded with giflib, since the image library has no GIF decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core/mat.hpp>

namespace vitralis {

// The first frame drawn on the logical screen, as three 8-bit channels in BGR order. The screen
// grows to hold a frame that reaches past it; where the frame does not cover it, the screen
// shows the global colour map's background colour, or black without one. Transparency is
// ignored: a transparent index keeps its palette colour. An index past the colour map is black.
// Later frames are not read. Empty when the data is not a GIF with a whole first frame, when
// no colour map applies to that frame, when the screen has more than `maxPixels` pixels, or
// when it has more than 16 Mpx and more than the frame's data could draw (about 2 700 pixels a
// byte). Nothing as large as the screen is allocated before the frame's data has decoded.
cv::Mat ReadGif(const unsigned char* data, std::size_t size, std::uint64_t maxPixels);

// The same from an open file, read from its current position; the descriptor stays open.
cv::Mat ReadGif(int fd, std::uint64_t maxPixels);

cv::Mat ReadGifFile(const std::string& fileName, std::uint64_t maxPixels);

}  // namespace vitralis
