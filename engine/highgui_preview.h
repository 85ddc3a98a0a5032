// The live preview in an OpenCV window: a thin shell over PreviewCanvas.
#pragma once

#include <string>

#include "engine/preview_canvas.h"

namespace vitralis {

class HighguiPreview : public PreviewSink {
public:
    explicit HighguiPreview(std::string windowName = "Resultado");

    void Begin(const PatchworkGeometry& geometry, int type) override;
    void PatchDone(const cv::Mat& pixels, const cv::Rect& patch) override;
    void Finish() override;

    const std::string& windowName() const { return windowName_; }

private:
    std::string windowName_;
    PreviewCanvas canvas_;
};

}  // namespace vitralis
