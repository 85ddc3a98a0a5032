#include "imagefiles/decode/landlock_rules.h"
#include "platform/owned_fd.h"

#include <cerrno>

#include <sys/syscall.h>
#include <unistd.h>

namespace vitralis {

namespace {

// The kernel's structures and bits, written out here: Debian 12's headers stop at ABI 2.
struct RulesetAttributes {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;  // ABI 4
    std::uint64_t scoped;            // ABI 6
};

struct __attribute__((packed)) PathBeneathAttributes {
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
};

constexpr std::uint32_t kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// Every file-system right the ABI version knows is handled, so none is left unrestricted:
// ABI 1 has 13 (execute to making symbolic links), 2 adds linking across folders (refer),
// 3 truncating, 5 device ioctls.
std::uint64_t HandledFileSystemAccess(int abi)
{
    int rights = 13;
    if (abi >= 2) {
        rights = 14;
    }
    if (abi >= 3) {
        rights = 15;
    }
    if (abi >= 5) {
        rights = 16;
    }
    return (1ULL << rights) - 1;
}

long CreateRuleset(const RulesetAttributes* attributes, std::size_t size, std::uint32_t flags)
{
    return syscall(SYS_landlock_create_ruleset, attributes, size, flags);
}

}  // namespace

int LandlockAbi()
{
    const long abi = CreateRuleset(nullptr, 0, kCreateRulesetVersion);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

bool RestrictFileSystem(const std::vector<FileSystemRule>& rules, int abi)
{
    if (abi <= 0) {
        return true;
    }
    RulesetAttributes attributes{HandledFileSystemAccess(abi), 0, 0};
    std::size_t size = sizeof(attributes.handledAccessFs);
    if (abi >= 4) {
        // No TCP at all; the system-call filter refuses sockets too.
        attributes.handledAccessNet = kNetBindTcp | kNetConnectTcp;
        size += sizeof(attributes.handledAccessNet);
    }
    if (abi >= 6) {
        // No signal to, and no abstract socket of, any process outside the child.
        attributes.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size += sizeof(attributes.scoped);
    }
    const OwnedFd ruleset(static_cast<int>(CreateRuleset(&attributes, size, 0)));
    if (ruleset.get() < 0) {
        return false;
    }
    for (const FileSystemRule& rule : rules) {
        const std::uint64_t allowed =
            rule.access == FileSystemRule::Access::ReadFile ? kReadFile : kReadFile | kReadDir | kExecute;
        const PathBeneathAttributes beneath{allowed, rule.fd};
        if (syscall(SYS_landlock_add_rule, ruleset.get(), kRulePathBeneath, &beneath, 0) != 0) {
            return false;
        }
    }
    return syscall(SYS_landlock_restrict_self, ruleset.get(), 0) == 0;
}

}  // namespace vitralis
