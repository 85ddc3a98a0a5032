// The live preview in the image library's window "Resultado": the view of the result that
// the user zooms and pans, rendered on demand from the run's model and painted over the
// library's own picture, whose zoom, shortcuts and tool bar it takes over.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>

#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include "app/preview/library_window.h"
#include "app/preview/preview_canvas.h"
#include "app/preview/view_navigation.h"
#include "engine/patchwork_view.h"

class QLabel;
class QMenu;

namespace vitralis {

class HighguiPreview : public QObject, public PreviewSink {
    Q_OBJECT

public:
    // The least room the picture gets in the window, so that a small result is shown centred
    // in a window whose title, tool bar and status line can be read.
    static constexpr int kLeastViewWidth = 360;
    static constexpr int kLeastViewHeight = 240;

    explicit HighguiPreview(std::string windowName = "Resultado");
    ~HighguiPreview() override;

    // Has the image library choose its window system now, with no window open, which its
    // first window would otherwise do at the first patch of the first run: it searches its own
    // folder for plug-ins there, tens of milliseconds while the run waits.
    static void PrepareLibrary();

    void Begin(const PatchworkGeometry& geometry, const cv::Mat& tile) override;
    void PatchDone(int row, int column, const PatchOffset& offset) override;
    void Finish() override;

    const std::string& windowName() const { return windowName_; }

    // Told the result's size just before a show that may open the window, so that the shell
    // can place and size it; `reshape` asks it to place the open window again, for a result
    // of another shape than the last one.
    using ShowingHook = std::function<void(const cv::Size& result, bool reshape)>;
    void SetShowingHook(ShowingHook hook) { showing_ = std::move(hook); }

    // The status line says where the last result went, until the next run.
    void ResultSaved(const QString& fileName);

    // What the view shows now; for tests.
    const ViewNavigation& navigation() const { return navigation_; }
    const cv::Mat& frame() const { return frame_; }  // blue, green, red, 255
    QWidget* window() const { return parts_ ? parts_->window : nullptr; }
    const std::optional<LibraryWindow>& parts() const { return parts_; }
    void Run(ViewCommand command);

signals:
    // A new view is on the screen: where its picture is, in device pixels of the screen, and
    // what it shows.
    void viewShown(const QRect& onScreen, double left, double top, double scale);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Show(const PatchworkModel& model, bool started);
    void Attach(QWidget* window);
    QWidget* viewport() const;
    cv::Size ViewportPixels() const;
    double PixelRatio() const;
    // Renders what has changed since the last frame: all of it, or the rows of new patches,
    // which are rendered on a thread of their own while the run goes on.
    void Render(bool whole);
    // Waits for the rows being rendered beside the run; with `use`, puts them in the frame and
    // says which they are.
    cv::Range TakeRows(bool use);
    void Repaint();
    void TellView();
    void UpdateStatus();
    void ShowPlainly(const PatchworkModel& model);

    std::string windowName_;
    ShowingHook showing_;
    PreviewCanvas canvas_;
    PatchworkViewRenderer renderer_;
    ViewNavigation navigation_;
    cv::Size lastResult_;
    std::optional<LibraryWindow> parts_;
    QPointer<QWidget> attached_;
    // The window's parts go before the window itself when it is destroyed.
    QPointer<QWidget> view_;
    QPointer<QWidget> viewport_;
    QPointer<QLabel> status_;
    QMenu* menu_ = nullptr;
    cv::Mat frame_;                       // the view as last rendered, in device pixels, as on screen
    cv::Range dirty_ = cv::Range::all();  // its rows changed since the last repaint
    ViewPlacement framePlacement_;
    long long frameDrawn_ = -1;
    std::uint64_t frameRun_ = 0;
    // The whole result as last shown, while the view shows another part of it.
    cv::Mat fitFrame_;
    ViewPlacement fitPlacement_;
    long long fitDrawn_ = -1;
    std::uint64_t fitRun_ = 0;
    QImage image_;
    // The rows of new patches, rendered on a thread of their own from the model, which only
    // grows while they are; its own renderer, since the window's may be busy meanwhile.
    PatchworkViewRenderer rowsRenderer_;
    std::future<cv::Mat> rowsJob_;
    cv::Range rows_;
    long long rowsDrawn_ = 0;
    bool dragging_ = false;
    QPoint dragFrom_;
    bool pointerInside_ = false;
    QPoint pointer_;
    QString saved_;
};

}  // namespace vitralis
