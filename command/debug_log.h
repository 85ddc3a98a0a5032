// Lines for whoever looks into a failure: everything known of it, on standard error, written
// only when the environment has VITRALIS_DEBUG=1.
#pragma once

#include <string>

#include "imagefiles/save/save_failure.h"
#include "platform/failure_cause.h"

namespace vitralis {

bool DebugLogOn();

// One line, "vitralis: depuración: LINE".
void DebugLog(const std::string& line);

// A save refused or failed, with the system's errno and the library's words.
void LogSaveFailure(const std::string& fileName, SaveFailure failure, const FailureCause& cause);

// The errno and the library's words as the log writes them: "; errno 5 (EIO, ...)".
std::string CauseForLog(const FailureCause& cause);

}  // namespace vitralis
