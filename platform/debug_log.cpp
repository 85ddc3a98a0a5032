/*
 * Writes debug lines to standard error only when VITRALIS_DEBUG is exactly "1", and formats a
 * FailureCause for them.
 */
#include "platform/debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vitralis {

bool DebugLogOn()
{
    // Read once; later changes to the variable go unseen.
    static const bool on = [] {
        const char* setting = std::getenv("VITRALIS_DEBUG");
        return setting != nullptr && std::strcmp(setting, "1") == 0;
    }();
    return on;
}

void DebugLog(const std::string& line)
{
    if (DebugLogOn()) {
        std::fprintf(stderr, "vitralis: depuración: %s\n", line.c_str());
    }
}

std::string CauseForLog(const FailureCause& cause)
{
    std::string text;
    if (cause.error != 0) {
        // Null for numbers without a name, hence "?".
        const char* name = strerrorname_np(cause.error);
        char buffer[256] = {};
        text += "; errno " + std::to_string(cause.error) + " (" + (name != nullptr ? name : "?") + ", " +
                strerror_r(cause.error, buffer, sizeof buffer) + ")";
    }
    if (!cause.library.empty()) {
        text += "; la biblioteca dijo «" + cause.library + "»";
    }
    return text;
}

}  // namespace vitralis
