// The live preview in an OpenCV window: a thin shell over PreviewCanvas.
#pragma once

#include <functional>
#include <string>

#include "app/preview/preview_canvas.h"
#include "engine/patchwork_view.h"

namespace vitralis {

class HighguiPreview : public PreviewSink {
public:
    explicit HighguiPreview(std::string windowName = "Resultado");

    void Begin(const PatchworkGeometry& geometry, const cv::Mat& tile) override;
    void PatchDone(int row, int column, const PatchOffset& offset) override;
    void Finish() override;

    const std::string& windowName() const { return windowName_; }

    // Told the size of every image just before it is shown, so that the shell can place and
    // size the window that the show may be about to open.
    using ShowingHook = std::function<void(const cv::Size& image)>;
    void SetShowingHook(ShowingHook hook) { showing_ = std::move(hook); }

private:
    static constexpr int kMaxSide = 2048;

    std::string windowName_;
    ShowingHook showing_;
    PreviewCanvas canvas_;
    PatchworkViewRenderer renderer_;
    cv::Mat view_;
};

}  // namespace vitralis
