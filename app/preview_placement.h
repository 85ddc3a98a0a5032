// Where the preview window goes: beside the main window when the screen has room for it.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace vitralis {

struct PreviewLayout {
    QMargins frame;  // what the window manager's frame adds around a window
    QSize chrome;    // what the preview adds around its picture (tool bar, status bar)
    // The least room for the picture, where the band has it: a smaller picture is shown
    // centred in it, so that the window's title, tool bar and status line stay readable.
    QSize leastView;
};

// The frame rectangle, in screen coordinates, for a preview of `image`. The picture is shown
// at the largest scale that fits, never enlarged, in the free part of `available` on one
// side of `mainFrame` (right, left, below, above: the side that shows it largest, the
// earlier one unless a later one shows it more than an eighth larger), a small gap away from
// it and centred on it. When no side has room
// for a picture of kMinSide pixels on its longer side (or the whole picture, if smaller), the
// preview takes a quarter of the screen in the corner where it covers the least of the main
// window.
QRect PlacePreview(const QRect& available, const QRect& mainFrame, const PreviewLayout& layout,
                   const QSize& image);

constexpr int kPreviewGap = 8;
constexpr int kMinSide = 160;

}  // namespace vitralis
