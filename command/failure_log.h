// The command's failures in the debug log (VITRALIS_DEBUG=1), with all that is known of them.
#pragma once

#include <string>

#include "imagefiles/readers/loaded_image.h"
#include "imagefiles/save/save_failure.h"
#include "platform/failure_cause.h"

namespace vitralis {

// A save refused or failed, with the system's errno and the library's words.
void LogSaveFailure(const std::string& fileName, SaveFailure failure, const FailureCause& cause);

// A load that gave no picture: why, and what the decode child said of it.
void LogLoadFailure(const std::string& fileName, const LoadedImage& loaded);

}  // namespace vitralis
