/*
 * Drives the library's named highgui window as a live preview of a patchwork run. The canvas calls
 * Show with the model. When the library's window widget changes, Attach takes over its actions,
 * shortcuts, view, viewport and status label, ties their commands to Run and filters their events.
 * If those parts are not found, ShowPlainly hands imshow a scaled copy instead. Render draws the
 * visible part into frame_ at device pixels, wrapped without copying in image_, which the
 * viewport's paint event draws. During a run, rows of new patches are rendered on a std::async
 * job, and TakeRows merges them at the next refresh.
 */
#include "app/preview/highgui_preview.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAbstractScrollArea>
#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QRegion>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QWheelEvent>
#include <QWidget>

#include <opencv2/highgui.hpp>
#include <opencv2/highgui/highgui_c.h>
#include <opencv2/imgproc.hpp>

namespace vitralis {

namespace {

// Results larger than this on a side are shown scaled where the library's window is not made
// as this program knows it.
constexpr int kPlainMaxSide = 2048;

QString Percent(double scale)
{
    // At 10 % and above the percentage is rounded to a whole number, so 1.25 shows "125 %". Below
    // that it keeps one decimal with a comma, so 0.025 shows "2,5 %".
    const double percent = scale * 100.0;
    // Spanish writes a decimal comma and a space before the sign.
    return percent >= 10.0
               ? QStringLiteral("%1 %").arg(std::lround(percent))
               : QStringLiteral("%1 %").arg(percent, 0, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

}  // namespace

// The canvas's callback is bound to this object, so every frame the canvas has to show arrives in
// Show.
HighguiPreview::HighguiPreview(std::string windowName)
    : windowName_(std::move(windowName)),
      canvas_([this](const PatchworkModel& model, bool started) { Show(model, started); })
{
    // Frames go to the screen as they are made, with nothing for Qt to convert.
    renderer_.SetPixels(ViewPixels::kScreen);
    rowsRenderer_.SetPixels(ViewPixels::kScreen);
}

void HighguiPreview::PrepareLibrary()
{
    // With no window yet there is nothing to poll: the call only settles the window system.
    cv::pollKey();
}

HighguiPreview::~HighguiPreview()
{
    // TakeRows(false) waits for a pending row job, which reads the model and writes through this
    // object, and drops its rows before anything it uses goes away.
    TakeRows(false);
    // Each widget that Attach filtered and that still exists stops sending its events here.
    for (QWidget* watched : {attached_.data(), view_.data(), viewport_.data()}) {
        if (watched != nullptr) {
            watched->removeEventFilter(this);
        }
    }
}

void HighguiPreview::Begin(const PatchworkGeometry& geometry, const cv::Mat& tile)
{
    TakeRows(false);  // the model is about to change under it
    // A new run forgets the last save's status text.
    saved_.clear();
    canvas_.Begin(geometry, tile);
}

void HighguiPreview::PatchDone(int row, int column, const PatchOffset& offset)
{
    canvas_.PatchDone(row, column, offset);
}

void HighguiPreview::Finish()
{
    canvas_.Finish();
    // The last rows are on screen when the run ends.
    const cv::Range last = TakeRows(true);
    if (!last.empty()) {
        dirty_ = last;
        Repaint();
    }
    TellView();
}

void HighguiPreview::ResultSaved(const QString& fileName)
{
    saved_ = QStringLiteral("Guardado en %1").arg(QFileInfo(fileName).fileName());
    UpdateStatus();
}

void HighguiPreview::Show(const PatchworkModel& model, bool started)
{
    const cv::Size result = model.resultSize();
    // The view is placed again only for a new run whose aspect ratio differs by more than 1 % from
    // the last run's, and only while the window is shown. A 1000×500 result after a 1000×1000 one
    // gives |2.0 − 1.0| = 1.0 > 0.02.
    const bool reshape =
        started && !lastResult_.empty() && attached_ && attached_->isVisible() &&
        std::abs(double(result.width) / result.height - double(lastResult_.width) / lastResult_.height) >
            0.01 * double(result.width) / result.height;
    // lastResult_ changes only at a run's start, so frames within a run compare against that run's
    // size.
    if (started) {
        lastResult_ = result;
    }
    if (showing_) {
        showing_(result, reshape);
    }
    // Flags 0: resizable. Does nothing while the window exists, even hidden, so a window the
    // user closed is shown again here.
    cv::namedWindow(windowName_, cv::WINDOW_NORMAL);
    // A widget different from the attached one, the first or one made again, is attached afresh.
    auto* window = static_cast<QWidget*>(cvGetWindowHandle(windowName_.c_str()));
    if (window != attached_) {
        Attach(window);
    }
    // Without the recognised parts, the library draws the image itself.
    if (!parts_) {
        ShowPlainly(model);
        return;
    }
    if (window->isHidden()) {
        window->show();
    }
    // A new run resets zoom and pan for the new result size and the viewport's pixel size.
    if (started) {
        navigation_.Reset(result, ViewportPixels());
    }
    Render(started);
    Repaint();
    UpdateStatus();
}

void HighguiPreview::ShowPlainly(const PatchworkModel& model)
{
    const cv::Size result = model.resultSize();
    // The longer side is brought down to at most 2048 pixels and never enlarged: 4096×1024 gives
    // scale 0.5 and a 2048×512 frame; no side falls below 1.
    const double scale = std::min(1.0, double(kPlainMaxSide) / std::max(result.width, result.height));
    const cv::Size size(std::max(1, int(result.width * scale)), std::max(1, int(result.height * scale)));
    // The scale is the smaller of the two axis ratios after truncation, so the whole result fits
    // the frame.
    renderer_.Render(
        model, {0.0, 0.0, std::min(double(size.width) / result.width, double(size.height) / result.height)},
        size, frame_);
    cv::Mat shown;
    // The renderer writes four channels, and imshow is given three.
    cv::cvtColor(frame_, shown, cv::COLOR_BGRA2BGR);
    cv::imshow(windowName_, shown);
}

void HighguiPreview::Attach(QWidget* window)
{
    attached_ = window;
    parts_ = FindLibraryWindow(window);
    // frameDrawn_ of −1 rules out adding rows to, or panning, the old frame, so the next Render
    // draws a whole frame.
    frameDrawn_ = -1;
    if (!parts_) {
        return;
    }
    // The view is drawn to any shape: the window keeps no ratio of its own.
    cv::setWindowProperty(windowName_, cv::WND_PROP_ASPECT_RATIO, cv::WINDOW_FREERATIO);
    TranslateLibraryWindow(*parts_);
    // Every library action and shortcut loses its own connections. Those not marked Remove are
    // tied to Run with their command, and the others become inert.
    for (const LibraryAction& kept : parts_->actions) {
        QObject::disconnect(kept.action, &QAction::triggered, nullptr, nullptr);
        if (kept.command != ViewCommand::Remove) {
            connect(kept.action, &QAction::triggered, this, [this, command = kept.command] { Run(command); });
        }
    }
    for (const LibraryShortcut& kept : parts_->shortcuts) {
        QObject::disconnect(kept.shortcut, &QShortcut::activated, nullptr, nullptr);
        if (kept.command != ViewCommand::Remove) {
            connect(kept.shortcut, &QShortcut::activated, this,
                    [this, command = kept.command] { Run(command); });
        }
    }
    // The context menu offers the same kept actions; its parent is the window, so Qt deletes it
    // with the window.
    menu_ = new QMenu(window);
    for (const LibraryAction& kept : parts_->actions) {
        if (kept.command != ViewCommand::Remove) {
            menu_->addAction(kept.action);
        }
    }
    view_ = parts_->view;
    viewport_ = parts_->view->viewport();
    status_ = parts_->status;
    // All three widgets are filtered, since context menus and keys may reach any of them, while
    // paint, mouse, wheel and resize are handled only for the viewport.
    window->installEventFilter(this);
    view_->installEventFilter(this);
    viewport_->installEventFilter(this);
    // Tracking delivers moves with no button pressed, so the status can follow the pointer.
    parts_->view->viewport()->setMouseTracking(true);
    // Every paint covers the whole viewport: Qt need not fill it with the background first.
    viewport_->setAttribute(Qt::WA_OpaquePaintEvent);
    parts_->view->viewport()->setCursor(Qt::OpenHandCursor);
}

QWidget* HighguiPreview::viewport() const
{
    return viewport_.data();
}

double HighguiPreview::PixelRatio() const
{
    return viewport() != nullptr ? viewport()->devicePixelRatioF() : 1.0;
}

cv::Size HighguiPreview::ViewportPixels() const
{
    // The logical size is multiplied by the device pixel ratio, rounded, and kept at least 1 each
    // way: a 400×300 viewport at ratio 1.5 gives 600×450. With no viewport the size is empty.
    const QWidget* area = viewport();
    if (area == nullptr) {
        return {};
    }
    const double ratio = PixelRatio();
    return {std::max(1, int(std::lround(area->width() * ratio))),
            std::max(1, int(std::lround(area->height() * ratio)))};
}

void HighguiPreview::Render(bool whole)
{
    const PatchworkModel& model = canvas_.model();
    // An empty model leaves the frame as it was and discards any pending band.
    if (model.empty()) {
        TakeRows(false);
        return;
    }
    const cv::Size size = ViewportPixels();
    if (navigation_.view() != size) {
        navigation_.Resize(size);
    }
    const ViewPlacement placement = navigation_.Placement();
    const long long drawn = model.drawn();
    // Rows can be added only to a frame drawn for this run, size and placement, when no whole
    // redraw was asked for.
    const bool same = !whole && frame_.size() == size && frameRun_ == model.run() && frameDrawn_ >= 0 &&
                      placement == framePlacement_;
    if (same) {
        // The rows of the patches drawn since the last frame have changed: the rows asked for at
        // the last refresh are put in now, and the next ones rendered beside the run.
        dirty_ = TakeRows(true);
        // No patch has been drawn since the frame, so nothing more is rendered.
        if (drawn == frameDrawn_) {
            return;
        }
        const PatchworkGeometry& g = model.geometry();
        // The rows span from the start of the patch row holding the first undrawn patch to the end
        // of the row holding the last drawn one. With patchCount 10, patchHeight 50, frameDrawn_
        // 25 and drawn 37, that is result rows 100 to 200. At top 0 and scale 0.5, with one row of
        // margin on each side, these are frame rows 49 to 101.
        const double firstRow = double(frameDrawn_ / g.patchCount) * g.patchHeight;
        const double lastRow = double((drawn - 1) / g.patchCount + 1) * g.patchHeight;
        const int from = std::max(0, int(std::floor((firstRow - placement.top) * placement.scale)) - 1);
        const int to = std::min(frame_.rows, int(std::ceil((lastRow - placement.top) * placement.scale)) + 1);
        // A band lying wholly outside the view renders nothing.
        if (from < to) {
            ViewPlacement band = placement;
            // The band's placement starts `from` frame rows lower, in result units: at scale 0.5
            // with from 49, top moves down by 98.
            band.top += from / placement.scale;
            const cv::Size bandSize(frame_.cols, to - from);
            rows_ = cv::Range(from, to);
            rowsDrawn_ = drawn;
            // The job holds the model by reference and uses rowsRenderer_. TakeRows waits for it
            // before the model changes or before the next band starts.
            rowsJob_ = std::async(std::launch::async, [this, &model, band, bandSize] {
                cv::Mat rows;
                rowsRenderer_.Render(model, band, bandSize, rows);
                return rows;
            });
        }
        return;
    }
    TakeRows(false);
    // The whole result, the view's costliest, is kept when the view leaves it and shown again
    // as it was while no patch has come since.
    const bool wholeKept = fitRun_ == model.run() && fitDrawn_ == drawn && fitFrame_.size() == size &&
                           placement == fitPlacement_;
    // A fit-scale frame that is up to date and about to be left for a new placement is set aside
    // in fitFrame_ rather than overwritten.
    if (!wholeKept && frame_.size() == size && frameRun_ == model.run() && frameDrawn_ == drawn &&
        framePlacement_.scale == navigation_.FitScale() && !(placement == framePlacement_)) {
        std::swap(frame_, fitFrame_);
        fitPlacement_ = framePlacement_;
        fitDrawn_ = frameDrawn_;
        fitRun_ = frameRun_;
        frameDrawn_ = -1;  // frame_ holds an older view now: nothing to pan from
    }
    // Returning to the kept fit view swaps it in without rendering; fitDrawn_ of −1 marks the
    // store as spent, since it now holds the frame just left.
    if (wholeKept) {
        std::swap(frame_, fitFrame_);
        fitDrawn_ = -1;
    } else if (frame_.size() == size && frameRun_ == model.run() && frameDrawn_ == drawn &&
               placement.scale == framePlacement_.scale) {
        // A pan: what stays in view is moved, and only what comes into view is rendered.
        renderer_.Pan(model, framePlacement_, placement, frame_);
    } else {
        renderer_.Render(model, placement, size, frame_);
    }
    // A whole or panned frame is repainted in full.
    dirty_ = cv::Range::all();
    frameDrawn_ = drawn;
    framePlacement_ = placement;
    frameRun_ = model.run();
    // Blue, green, red and 255 in memory are RGB32's 0xffRRGGBB on a little-endian machine.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    // image_ shares frame_'s buffer. It is rebuilt after each whole render because frame_ may have
    // been reallocated or swapped, while merged rows are copied into the same buffer.
    image_ =
        QImage(frame_.data, frame_.cols, frame_.rows, static_cast<int>(frame_.step), QImage::Format_RGB32);
    // With the ratio set, the painter draws the device-pixel frame at the viewport's logical size.
    image_.setDevicePixelRatio(PixelRatio());
}

cv::Range HighguiPreview::TakeRows(bool use)
{
    if (!rowsJob_.valid()) {
        return cv::Range(0, 0);
    }
    // get waits for the job and leaves the future empty, so each job is taken once.
    const cv::Mat rows = rowsJob_.get();
    // The rows are dropped when they are not wanted, or when frame_ has changed type, width or
    // height since the job began.
    if (!use || rows.type() != frame_.type() || rows.cols != frame_.cols || rows_.end > frame_.rows) {
        return cv::Range(0, 0);
    }
    rows.copyTo(frame_.rowRange(rows_));
    // frameDrawn_ advances only with a merged band, to the count that band was rendered for.
    frameDrawn_ = rowsDrawn_;
    return rows_;
}

void HighguiPreview::Repaint()
{
    if (viewport() == nullptr) {
        return;
    }
    if (dirty_ == cv::Range::all()) {
        viewport()->update();
    } else if (!dirty_.empty()) {
        // During a run only the rows of new patches change: the window repaints those alone.
        const double ratio = PixelRatio();
        // Frame rows are device pixels, and dividing by the ratio gives logical rows: rows 49 to
        // 101 at ratio 2 repaint logical rows 24 to 51, one row taller to cover rounding.
        const int top = int(std::floor(dirty_.start / ratio));
        const int bottom = int(std::ceil(dirty_.end / ratio));
        viewport()->update(QRect(0, top, viewport()->width(), bottom - top + 1));
    }
}

void HighguiPreview::TellView()
{
    if (viewport() == nullptr || frame_.empty()) {
        return;
    }
    const double ratio = PixelRatio();
    // The viewport's screen corner is scaled to device pixels, so the rectangle has frame_'s size
    // and position in the same units.
    const QPoint corner = viewport()->mapToGlobal(QPoint(0, 0));
    emit viewShown(QRect(int(std::lround(corner.x() * ratio)), int(std::lround(corner.y() * ratio)),
                         frame_.cols, frame_.rows),
                   framePlacement_.left, framePlacement_.top, framePlacement_.scale);
}

void HighguiPreview::Run(ViewCommand command)
{
    const cv::Size view = navigation_.view();
    // Whole pixels, so that a pan moves what stays in view instead of rendering it again.
    const double stepX = std::round(view.width / 10.0);
    const double stepY = std::round(view.height / 10.0);
    switch (command) {
    case ViewCommand::PanLeft:
        navigation_.PanBy({-stepX, 0});
        break;
    case ViewCommand::PanRight:
        navigation_.PanBy({stepX, 0});
        break;
    case ViewCommand::PanUp:
        navigation_.PanBy({0, -stepY});
        break;
    case ViewCommand::PanDown:
        navigation_.PanBy({0, stepY});
        break;
    case ViewCommand::OneToOne:
        navigation_.OneToOne();
        break;
    case ViewCommand::Fit:
        navigation_.Fit();
        break;
    case ViewCommand::ZoomIn:
        navigation_.ZoomIn();
        break;
    case ViewCommand::ZoomOut:
        navigation_.ZoomOut();
        break;
    // Remove changes nothing, so there is nothing to redraw.
    case ViewCommand::Remove:
        return;
    }
    Render(true);
    Repaint();
    UpdateStatus();
    TellView();
}

void HighguiPreview::UpdateStatus()
{
    if (status_.isNull()) {
        return;
    }
    const PatchworkModel& model = canvas_.model();
    // Outside the view, or with no result, the status shows only the save message.
    QString text = saved_;
    if (pointerInside_ && !model.empty()) {
        const double ratio = PixelRatio();
        // The pointer's logical position, scaled to device pixels, maps to a point of the result.
        const cv::Point2d at = navigation_.ResultPoint({pointer_.x() * ratio, pointer_.y() * ratio});
        const PatchworkGeometry& g = model.geometry();
        text = QStringLiteral("Zoom %1").arg(Percent(navigation_.scale()));
        // Patch row and column are counted from 1 and shown only over the result: x 250 with
        // patchWidth 100 is column 3.
        if (at.x >= 0 && at.y >= 0 && at.x < g.resultWidth && at.y < g.resultHeight) {
            text += QStringLiteral(" \u00b7 parche: fila %1, columna %2")
                        .arg(int(at.y) / g.patchHeight + 1)
                        .arg(int(at.x) / g.patchWidth + 1);
        }
    }
    status_->setText(text);
}

bool HighguiPreview::eventFilter(QObject* watched, QEvent* event)
{
    // Until Attach has found all the parts, and once any of them is gone, events pass on
    // untouched.
    if (!parts_ || attached_.isNull() || view_.isNull() || viewport_.isNull()) {
        return false;
    }
    QWidget* area = viewport_.data();
    const double ratio = PixelRatio();
    switch (event->type()) {
    case QEvent::ContextMenu: {
        menu_->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    case QEvent::KeyPress: {
        // Keys sent to the window itself are left to it; only those on the view or viewport become
        // commands.
        if (watched == attached_.data()) {
            break;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
            break;  // the shortcuts' and the window manager's
        }
        switch (key->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            Run(ViewCommand::ZoomIn);
            return true;
        case Qt::Key_Minus:
            Run(ViewCommand::ZoomOut);
            return true;
        case Qt::Key_0:
            Run(ViewCommand::Fit);
            return true;
        case Qt::Key_1:
            Run(ViewCommand::OneToOne);
            return true;
        case Qt::Key_Left:
            Run(ViewCommand::PanLeft);
            return true;
        case Qt::Key_Right:
            Run(ViewCommand::PanRight);
            return true;
        case Qt::Key_Up:
            Run(ViewCommand::PanUp);
            return true;
        case Qt::Key_Down:
            Run(ViewCommand::PanDown);
            return true;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
    // From here on, only the viewport's events are handled.
    if (watched != area) {
        return false;
    }
    switch (event->type()) {
    case QEvent::Paint: {
        QPainter painter(area);
        const QColor background(PatchworkViewRenderer::kBackground, PatchworkViewRenderer::kBackground,
                                PatchworkViewRenderer::kBackground);
        if (image_.isNull()) {
            painter.fillRect(area->rect(), background);
            return true;
        }
        painter.drawImage(QPoint(0, 0), image_);
        // Until the next frame after a resize, what the last one does not cover.
        const QSizeF covered = QSizeF(image_.size()) / image_.devicePixelRatio();
        const QRegion rest = QRegion(area->rect()) - QRegion(QRect(QPoint(0, 0), covered.toSize()));
        for (const QRect& part : rest) {
            painter.fillRect(part, background);
        }
        return true;
    }
    case QEvent::Resize:
        if (!canvas_.model().empty()) {
            // The frame is redrawn whole for the new size; returning false lets the viewport
            // handle the resize as well.
            Render(true);
            TellView();
        }
        return false;
    case QEvent::Wheel: {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QPointF at = wheel->position() * ratio;
        // One wheel notch is 120 units of angle delta, so each notch passes 1.0 to ZoomAt, centred
        // on the pointer in device pixels.
        navigation_.ZoomAt({at.x(), at.y()}, wheel->angleDelta().y() / 120.0);
        Render(true);
        Repaint();
        UpdateStatus();
        TellView();
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            dragging_ = true;
            dragFrom_ = mouse->pos();
            area->setCursor(Qt::ClosedHandCursor);
        }
        // Any press gives the view focus, so the keys handled above reach it afterwards.
        view_->setFocus(Qt::MouseFocusReason);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            dragging_ = false;
            area->setCursor(Qt::OpenHandCursor);
            // The view is reported once when a drag ends, not on every move.
            TellView();
        }
        return true;
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        pointerInside_ = true;
        pointer_ = mouse->pos();
        if (dragging_ && (mouse->buttons() & Qt::LeftButton)) {
            const QPoint moved = mouse->pos() - dragFrom_;
            dragFrom_ = mouse->pos();
            // The picture follows the pointer.
            navigation_.PanBy({-moved.x() * ratio, -moved.y() * ratio});
            Render(true);
            Repaint();
        }
        UpdateStatus();
        return true;
    }
    case QEvent::Enter:
        pointerInside_ = true;
        return false;
    case QEvent::Leave:
        // Leaving the viewport clears the pointer's part of the status.
        pointerInside_ = false;
        UpdateStatus();
        return false;
    default:
        return false;
    }
}

}  // namespace vitralis
