// Saving a tile pyramid as the run draws it, put in place only when complete: the tiles go
// into a hidden folder beside the target, which then takes the place of NAME_files, and the
// descriptor NAME.dzi comes last, by the same atomic save as every output.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "imagefiles/save/save_failure.h"
#include "imagefiles/save/temporary_file.h"
#include "imagefiles/writers/deep_zoom_writer.h"
#include "platform/failure_cause.h"

namespace vitralis {

class PyramidSave {
public:
    // Everything that can be known before the run is checked, and the hidden folder made,
    // now: the descriptor's destination, and a NAME_files in the way (a link, or a folder
    // that is not the pyramid of an existing NAME.dzi), which is refused and left as it was.
    // Hidden folders that saves killed before their end left in that folder are removed.
    PyramidSave(const std::string& fileName, int width, int height);
    // Removes what an unfinished save made.
    ~PyramidSave();
    PyramidSave(const PyramidSave&) = delete;
    PyramidSave& operator=(const PyramidSave&) = delete;

    // None while the save can go on.
    SaveFailure failure() const { return failure_; }
    const FailureCause& cause() const { return cause_; }

    // The next band, top to bottom. On a failure the hidden folder goes at once and later
    // bands are dropped, so the run can go on to its end.
    void WriteBand(const cv::Mat& band);

    // After the last band: the tiles' folder into NAME_files (replacing the old pyramid
    // whole), then the descriptor. True when both are in place; otherwise nothing is left.
    bool Commit();

private:
    void Fail(SaveFailure failure, const FailureCause& cause);
    void RemoveHiddenFolder();

    std::string fileName_;
    std::string filesName_;   // NAME_files
    std::string hiddenName_;  // the tiles' folder until the end
    int folder_ = -1;         // the target's folder
    int tiles_ = -1;          // the hidden folder, locked while the save goes on
    int pendingSlot_ = -1;
    bool replaces_ = false;  // NAME_files is the pyramid of the NAME.dzi replaced
    std::optional<TemporaryFile> descriptor_;
    std::unique_ptr<DeepZoomWriter> writer_;
    int width_;
    int height_;
    SaveFailure failure_ = SaveFailure::None;
    FailureCause cause_;
};

}  // namespace vitralis
