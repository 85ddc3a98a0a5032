/*
 * Writes save and load failures to the debug log under the names of their enum values, followed by
 * what CauseForLog gives for the cause. Both functions return without building any text when
 * logging is off.
 */
#include "command/failure_log.h"

#include "platform/debug_log.h"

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
    case SaveFailure::FolderInTheWay:
        return "FolderInTheWay";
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

const char* ReasonName(UnreadableReason reason)
{
    switch (reason) {
    case UnreadableReason::Missing:
        return "Missing";
    case UnreadableReason::NotAFile:
        return "NotAFile";
    case UnreadableReason::NoAccess:
        return "NoAccess";
    case UnreadableReason::NotAPicture:
        return "NotAPicture";
    case UnreadableReason::CutShort:
        return "CutShort";
    case UnreadableReason::Damaged:
        return "Damaged";
    case UnreadableReason::ReadFailed:
        return "ReadFailed";
    }
    // Any reason not listed above gives "?".
    return "?";
}

}  // namespace

void LogSaveFailure(const std::string& fileName, SaveFailure failure, const FailureCause& cause)
{
    if (DebugLogOn()) {
        DebugLog("guardar «" + fileName + "»: " + FailureName(failure) + CauseForLog(cause));
    }
}

void LogLoadFailure(const std::string& fileName, const LoadedImage& loaded)
{
    if (DebugLogOn()) {
        // A TooLarge failure carries no reason. Any other failure is logged with its reason, so a
        // missing file gives "leer «a.png»: Unreadable, Missing" followed by the cause text.
        const std::string why = loaded.failure == LoadedImage::Failure::TooLarge
                                    ? std::string("TooLarge")
                                    : std::string("Unreadable, ") + ReasonName(loaded.reason);
        DebugLog("leer «" + fileName + "»: " + why + CauseForLog(loaded.cause));
    }
}

}  // namespace vitralis
