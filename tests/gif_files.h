// Small GIFs written with giflib's encoder, and what their first frame looks like.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vitralis::testing {

struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> indices;   // width x height, row by row from the top
    std::vector<cv::Vec3b> localColours;  // BGR; empty: the global colour map applies
    bool interlaced = false;
    int transparentIndex = -1;  // 0 or more: a graphics control block marks it transparent
};

struct GifPicture {
    int screenWidth = 0;
    int screenHeight = 0;
    std::vector<cv::Vec3b> globalColours;  // BGR, a power of two of them; empty: none
    int backgroundIndex = 0;
    std::vector<GifFrame> frames;
};

// The file's bytes; the colour maps' sizes must be powers of two from 2 to 256.
std::string EncodeGif(const GifPicture& picture);

// The first frame painted over the background colour, on the screen grown to hold the frame.
cv::Mat FirstFrameOnScreen(const GifPicture& picture);

// A frame of width x height with a pattern of every index below `colours`.
GifFrame PatternFrame(int width, int height, int colours);

// `colours` distinct BGR colours.
std::vector<cv::Vec3b> GifColours(int colours, int seed = 0);

// A picture of width x height in 256 colours, one frame.
GifPicture PatternGif(int width, int height);

}  // namespace vitralis::testing
