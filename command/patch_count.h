// The range of the patch count, shared by the count control, the command and the CLI.
#pragma once

namespace vitralis {

constexpr int kMinPatchCount = 1;
constexpr int kMaxPatchCount = 1000;
constexpr int kDefaultPatchCount = 30;

// Brings a count into range the way the count control does when it loses the focus.
constexpr int ClampPatchCount(long long count)
{
    return count < kMinPatchCount   ? kMinPatchCount
           : count > kMaxPatchCount ? kMaxPatchCount
                                    : static_cast<int>(count);
}

}  // namespace vitralis
