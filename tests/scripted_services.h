// A scripted stand-in for the window: canned dialog answers and a log of what the command asked.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "command/command_services.h"
#include "engine/compose_patchwork.h"

namespace vitralis::testing {

class ScriptedServices : public CommandServices {
public:
    std::optional<std::string> openAnswer;  // nullopt: the user cancels
    std::optional<std::string> saveAnswer;
    int patchCount = 2;
    std::function<void()> onDispatch;  // runs inside every DispatchEvents

    // "open", "save", "count", "progress P" (only when P changes), "save started", "save
    // ended", "message TEXT", and whatever the preview sink adds.
    std::vector<std::string> log;
    std::vector<std::string> details;     // the detail of each message, in order
    std::vector<std::string> savedNames;  // each result the command says is in its file
    int dispatches = 0;
    int dispatchesBeforeSave = 0;   // those of the load: the decode child is waited for live
    int dispatchesWhileSaving = 0;  // between SaveStarted and SaveEnded
    bool saving = false;
    int progress = -1;

    bool RunOpenDialog(std::string& fileName) override
    {
        log.push_back("open");
        return Answer(openAnswer, fileName);
    }
    bool RunSaveDialog(std::string& fileName) override
    {
        log.push_back("save");
        dispatchesBeforeSave = dispatches;
        return Answer(saveAnswer, fileName);
    }
    int ReadPatchCount() override
    {
        log.push_back("count");
        return patchCount;
    }
    void SetProgress(int position) override
    {
        if (position != progress) {
            log.push_back("progress " + std::to_string(position));
        }
        progress = position;
    }
    void SaveStarted() override
    {
        log.push_back("save started");
        saving = true;
    }
    void SaveEnded() override
    {
        log.push_back("save ended");
        saving = false;
    }
    void ShowMessage(const std::string& text, const std::string& detail) override
    {
        log.push_back("message " + text);
        details.push_back(detail);
    }
    void ResultSaved(const std::string& fileName) override { savedNames.push_back(fileName); }
    void DispatchEvents() override
    {
        ++dispatches;
        dispatchesWhileSaving += saving ? 1 : 0;
        if (onDispatch) {
            onDispatch();
        }
    }

private:
    static bool Answer(const std::optional<std::string>& answer, std::string& fileName)
    {
        if (answer) {
            fileName = *answer;
        }
        return answer.has_value();
    }
};

// Logs into the services' log, so the order between both is visible.
class LoggingPreview : public PreviewSink {
public:
    explicit LoggingPreview(std::vector<std::string>& log) : log_(log) {}

    int patches = 0;
    int patchCount = 0;  // as the geometry handed to Begin says
    bool keepFinished = false;
    cv::Mat finished;  // with keepFinished, the patches put together, as a preview shows them

    void Begin(const PatchworkGeometry& geometry, const cv::Mat& tile) override
    {
        patchCount = geometry.patchCount;
        geometry_ = geometry;
        tile.copyTo(tile_);
        if (keepFinished) {
            finished.create(static_cast<int>(geometry.resultHeight), static_cast<int>(geometry.resultWidth),
                            tile.type());
            finished.setTo(cv::Scalar::all(0));
        }
        log_.push_back("preview begin");
    }
    void PatchDone(int row, int column, const PatchOffset& offset) override
    {
        ++patches;
        if (keepFinished) {
            cv::Mat patch = finished(PatchRect(geometry_, row, column));
            cv::add(tile_, cv::Scalar(offset[0], offset[1], offset[2], offset[3]), patch);
        }
    }
    void Finish() override { log_.push_back("preview finish"); }

private:
    std::vector<std::string>& log_;
    PatchworkGeometry geometry_;
    cv::Mat tile_;
};

}  // namespace vitralis::testing
