// The second line of a refusal: which file, why, and what the user can do.
#pragma once

#include <cstdint>
#include <string>

#include "imagefiles/header/unreadable_reason.h"
#include "imagefiles/save/save_failure.h"
#include "platform/failure_cause.h"

namespace vitralis {

// `cause`, what the system or the library said, is told where the failure alone does not say why.
std::string SaveFailureDetail(SaveFailure failure, const std::string& fileName,
                              const FailureCause& cause = {});
// `cause` words the errno of a failed read, or quotes what the decoder's library said of a
// damaged or cut file.
std::string UnreadableDetail(UnreadableReason reason, const std::string& fileName,
                             const FailureCause& cause = {});
// Why a result saved in one piece does not fit: it and its encoding need `neededBytes`.
std::string OnePieceMemoryDetail(const std::string& fileName, std::uint64_t neededBytes);

}  // namespace vitralis
