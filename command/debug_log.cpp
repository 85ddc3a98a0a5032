/*
 * Writes diagnostic lines to standard error only when VITRALIS_DEBUG is exactly "1". It also words
 * a failure's errno and library message for those lines. DebugLogOn reads the environment once,
 * and DebugLog and LogSaveFailure both consult it.
 */
#include "command/debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vitralis {

namespace {

const char* FailureName(SaveFailure failure)
{
    switch (failure) {
    case SaveFailure::None:
        return "None";
    case SaveFailure::NoExtension:
        return "NoExtension";
    case SaveFailure::UnknownFormat:
        return "UnknownFormat";
    case SaveFailure::FolderMissing:
        return "FolderMissing";
    case SaveFailure::FolderNotWritable:
        return "FolderNotWritable";
    case SaveFailure::NotAPlainFile:
        return "NotAPlainFile";
    case SaveFailure::TargetProtected:
        return "TargetProtected";
    case SaveFailure::DiskFull:
        return "DiskFull";
    case SaveFailure::TooLargeForFormat:
        return "TooLargeForFormat";
    case SaveFailure::TooSmallForFormat:
        return "TooSmallForFormat";
    case SaveFailure::WriteError:
        return "WriteError";
    case SaveFailure::EncoderFailed:
        return "EncoderFailed";
    }
    // Any value not listed above gives "?".
    return "?";
}

}  // namespace

bool DebugLogOn()
{
    // The static is initialized on the first call only, so changing the variable later in the run
    // has no effect.
    static const bool on = [] {
        const char* setting = std::getenv("VITRALIS_DEBUG");
        // Any other value, such as "yes" or "0", leaves logging off.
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
        // strerrorname_np gives the symbolic name; a null result is shown as "?".
        const char* name = strerrorname_np(cause.error);
        char buffer[256] = {};
        // This form of strerror_r returns a pointer to the text, which may be a static string
        // rather than `buffer`.
        text += "; errno " + std::to_string(cause.error) + " (" + (name != nullptr ? name : "?") + ", " +
                strerror_r(cause.error, buffer, sizeof buffer) + ")";
    }
    if (!cause.library.empty()) {
        text += "; la biblioteca dijo «" + cause.library + "»";
    }
    return text;
}

void LogSaveFailure(const std::string& fileName, SaveFailure failure, const FailureCause& cause)
{
    // Checking first skips building the line when logging is off.
    if (DebugLogOn()) {
        DebugLog("guardar «" + fileName + "»: " + FailureName(failure) + CauseForLog(cause));
    }
}

}  // namespace vitralis
