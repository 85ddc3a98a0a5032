#include "app/preview_placement.h"

#include <algorithm>
#include <cmath>

namespace vitralis {

namespace {

// The picture's size at the largest scale, at most 1, at which it fits in `room`.
QSize FitPicture(const QSize& image, const QSize& room)
{
    if (room.width() < 1 || room.height() < 1) {
        return QSize();
    }
    const double scale =
        std::min({1.0, double(room.width()) / image.width(), double(room.height()) / image.height()});
    return QSize(std::max(1, int(std::floor(image.width() * scale))),
                 std::max(1, int(std::floor(image.height() * scale))));
}

// The start of a span of `length` centred on `centre`, moved inside [low, high).
int CentredIn(int centre, int length, int low, int high)
{
    return std::max(low, std::min(centre - length / 2, high - length));
}

}  // namespace

QRect PlacePreview(const QRect& available, const QRect& mainFrame, const PreviewLayout& layout,
                   const QSize& requested)
{
    const QSize image = requested.isEmpty() ? QSize(400, 300) : requested;
    const QMargins& frame = layout.frame;
    const QSize around = QSize(frame.left() + frame.right(), frame.top() + frame.bottom()) + layout.chrome;
    const QPoint centre = mainFrame.center();

    // The free bands on each side of the main window, in order of preference.
    const QRect sides[] = {
        QRect(QPoint(mainFrame.right() + 1 + kPreviewGap, available.top()), available.bottomRight()),
        QRect(available.topLeft(), QPoint(mainFrame.left() - 1 - kPreviewGap, available.bottom())),
        QRect(QPoint(available.left(), mainFrame.bottom() + 1 + kPreviewGap), available.bottomRight()),
        QRect(available.topLeft(), QPoint(available.right(), mainFrame.top() - 1 - kPreviewGap)),
    };
    // A result smaller than kMinSide goes beside the main window where it fits whole.
    const int leastSide = std::min(kMinSide, std::max(image.width(), image.height()));
    QRect best;
    long long bestArea = 0;
    for (int side = 0; side < 4; ++side) {
        const QRect band = sides[side].intersected(available);
        // A band too narrow to show the picture clearly is no place for it, unless the
        // picture is that small itself and fits whole.
        const QSize picture = FitPicture(image, band.size() - around);
        if (picture.isEmpty() || std::max(picture.width(), picture.height()) < leastSide) {
            continue;
        }
        const QSize outer = picture.expandedTo(layout.leastView).boundedTo(band.size() - around) + around;
        QPoint at;
        if (side < 2) {
            at = QPoint(side == 0 ? band.left() : band.right() + 1 - outer.width(),
                        CentredIn(centre.y(), outer.height(), band.top(), band.bottom() + 1));
        } else {
            at = QPoint(CentredIn(centre.x(), outer.width(), band.left(), band.right() + 1),
                        side == 2 ? band.top() : band.bottom() + 1 - outer.height());
        }
        // A later side has to show the picture clearly larger to be preferred.
        const long long area = static_cast<long long>(picture.width()) * picture.height();
        if (area > bestArea + bestArea / 8) {
            bestArea = area;
            best = QRect(at, outer);
        }
    }
    if (!best.isNull()) {
        return best;
    }

    const QSize quarter = available.size() / 2 - around;
    const QSize outer =
        FitPicture(image, quarter).expandedTo(layout.leastView).boundedTo(quarter).expandedTo(QSize(1, 1)) +
        around;
    const QPoint corners[] = {
        available.topLeft(),
        QPoint(available.right() + 1 - outer.width(), available.top()),
        QPoint(available.left(), available.bottom() + 1 - outer.height()),
        QPoint(available.right() + 1 - outer.width(), available.bottom() + 1 - outer.height()),
    };
    long long leastCovered = -1;
    for (const QPoint& corner : corners) {
        const QRect covered = QRect(corner, outer).intersected(mainFrame);
        const long long area =
            covered.isEmpty() ? 0 : static_cast<long long>(covered.width()) * covered.height();
        if (leastCovered < 0 || area < leastCovered) {
            leastCovered = area;
            best = QRect(corner, outer);
        }
    }
    return best;
}

}  // namespace vitralis
