// Saving a patchwork as a web page by the same atomic save as every output: a temporary file
// in the target's folder, written from the run's pieces, synced and renamed over the target.
#pragma once

#include <optional>
#include <string>

#include "imagefiles/save/save_failure.h"
#include "imagefiles/save/temporary_file.h"
#include "imagefiles/writers/patchwork_page.h"
#include "platform/failure_cause.h"

namespace vitralis {

class PageSave {
public:
    // Makes the temporary file now, so that a destination that cannot take one refuses the
    // save before the run; see failure().
    explicit PageSave(const std::string& fileName);

    // Why the save was refused or failed; None otherwise.
    SaveFailure failure() const { return failure_; }
    // What the system said of it.
    const FailureCause& cause() const { return cause_; }

    // Writes the page of `pieces`, titled `title`, and puts it in the target's place. True
    // when the target now holds it; otherwise the target is untouched and nothing is left.
    bool Commit(const PatchworkPieces& pieces, const std::string& title);

private:
    std::string fileName_;
    std::optional<TemporaryFile> temporary_;
    SaveFailure failure_ = SaveFailure::None;
    FailureCause cause_;
};

}  // namespace vitralis
