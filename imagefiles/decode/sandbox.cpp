/*
 * Builds the Landlock rules for the decode child. RestrictOpeningToPictureAndDecoders opens each
 * decoder folder with O_PATH, adds the picture's descriptor and passes them all to
 * RestrictFileSystem. NarrowSandboxToPicture later adds a layer holding the picture alone. Both
 * use the lower of the kernel's ABI and the caller's cap.
 */
#include "imagefiles/decode/sandbox.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "imagefiles/decode/landlock_rules.h"
#include "platform/program_folder.h"

namespace vitralis {

namespace {

int AbiToUse(int landlockAbiAtMost)
{
    const int kernel = LandlockAbi();
    // A negative cap takes the kernel's ABI. With kernel 4 and cap 3, the result is 3.
    return landlockAbiAtMost < 0 ? kernel : std::min(kernel, landlockAbiAtMost);
}

struct DecoderPath {
    std::string path;
    FileSystemRule::Access access;
};

// What the dynamic loader reads to load the image library's decoders and their libraries.
std::vector<DecoderPath> DecoderPaths()
{
    using Access = FileSystemRule::Access;
    return {{ProgramFolder() + VITRALIS_MODULES_FROM_CHILD, Access::ReadAndRunBeneath},
            {"/usr/lib", Access::ReadAndRunBeneath},
            {"/usr/lib64", Access::ReadAndRunBeneath},
            {"/usr/local/lib", Access::ReadAndRunBeneath},
            {"/lib", Access::ReadAndRunBeneath},
            {"/lib64", Access::ReadAndRunBeneath},
            {"/etc/ld.so.cache", Access::ReadFile}};
}

class OpenedRules {
public:
    ~OpenedRules()
    {
        for (const FileSystemRule& rule : rules_) {
            close(rule.fd);
        }
    }
    // Left out when missing: not every system has every folder.
    void Add(const std::string& path, FileSystemRule::Access access)
    {
        // O_PATH gives a handle that names the folder in a rule without opening its contents for
        // reading.
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            rules_.push_back({fd, access});
        }
    }
    const std::vector<FileSystemRule>& rules() const { return rules_; }

private:
    std::vector<FileSystemRule> rules_;
};

}  // namespace

bool RestrictOpeningToPictureAndDecoders(int pictureFd, int landlockAbiAtMost)
{
    OpenedRules opened;
    for (const DecoderPath& allowed : DecoderPaths()) {
        opened.Add(allowed.path, allowed.access);
    }
    // The picture goes only into this copy, so the destructor never closes it. The folders'
    // descriptors stay open until the rules have been passed to RestrictFileSystem.
    std::vector<FileSystemRule> rules = opened.rules();
    rules.push_back({pictureFd, FileSystemRule::Access::ReadFile});
    return RestrictFileSystem(rules, AbiToUse(landlockAbiAtMost));
}

bool NarrowSandboxToPicture(int pictureFd, int landlockAbiAtMost)
{
    return RestrictFileSystem({{pictureFd, FileSystemRule::Access::ReadFile}}, AbiToUse(landlockAbiAtMost));
}

}  // namespace vitralis
