// Lines for whoever looks into a failure: everything known of it, on standard error, written
// only when the environment has VITRALIS_DEBUG=1. The decode child has no standard error: its
// lines come through the program (see the decode wire's Log report).
#pragma once

#include <string>

#include "platform/failure_cause.h"

namespace vitralis {

bool DebugLogOn();

// One line, "vitralis: depuración: LINE".
void DebugLog(const std::string& line);

// The errno and the library's words as the log writes them: "; errno 5 (EIO, ...)".
std::string CauseForLog(const FailureCause& cause);

}  // namespace vitralis
