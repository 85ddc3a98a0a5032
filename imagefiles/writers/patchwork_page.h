// A patchwork as one self-contained web page: the tile and the patches' offsets embedded, and
// a script that renders every view from them in the page, so that it never holds the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vitralis {

// What a patchwork is without its pixels: patch (row, column) is saturate(tile + offset) per
// channel.
struct PatchworkPieces {
    cv::Mat tile;  // one patch: 100 x patch height, 8-bit BGR
    int patchCount = 0;
    // Three per patch (B, G, R), row-major, each in -255..255.
    std::vector<std::int16_t> offsets;
    // The picture's RGB colour profile, if it has one: the embedded tile carries it, so that a
    // browser shows the page colour-managed, as it shows the picture.
    std::vector<unsigned char> iccProfile;
};

// The page's whole text; `title` names the picture and is escaped. Empty when the pieces do
// not make a patchwork (not 3 channels, offsets missing or out of range).
std::string PatchworkPage(const PatchworkPieces& pieces, const std::string& title);

// `text` made safe as HTML text or an attribute's value: markup characters as references,
// and bytes that are not UTF-8 as U+FFFD.
std::string EscapeHtml(const std::string& text);

}  // namespace vitralis
