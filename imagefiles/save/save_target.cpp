/*
 * Follows a save name through symbolic links with lstat, one hop per loop pass, until it reaches a
 * regular file, a missing entry or something refused. The final path is split into folder and
 * name, with the existing file's permission bits when one is there.
 */
#include "imagefiles/save/save_target.h"

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

namespace vitralis {

namespace {

namespace fs = std::filesystem;

// As many as the kernel follows in one path.
constexpr int kMaxLinks = 40;

SaveTarget InFolderOf(const fs::path& path, std::optional<mode_t> existingMode)
{
    const fs::path folder = path.parent_path();
    // A bare name such as "out.png" has an empty parent, so "." is used.
    return SaveTarget{folder.empty() ? "." : folder.string(), path.filename().string(), existingMode};
}

std::optional<std::string> LinkContents(const std::string& link)
{
    std::error_code error;
    const fs::path contents = fs::read_symlink(link, error);
    if (error || contents.empty()) {
        return std::nullopt;
    }
    return contents.string();
}

}  // namespace

std::optional<SaveTarget> ResolveSaveTarget(const std::string& name)
{
    fs::path path(name);
    for (int links = 0;; ++links) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                return std::nullopt;
            }
            break;
        }
        if (S_ISLNK(info.st_mode)) {
            const std::optional<std::string> contents = LinkContents(path.string());
            // After kMaxLinks hops the chain is treated as a loop.
            if (!contents || links == kMaxLinks) {
                return std::nullopt;
            }
            // Relative contents are read from the link's own folder; absolute contents replace the
            // whole path.
            path = path.parent_path() / *contents;
            continue;
        }
        if (!S_ISREG(info.st_mode)) {
            return std::nullopt;
        }
        return InFolderOf(path, info.st_mode & 07777);
    }
    // Nothing there yet: "name/" or "name/." cannot be made into a file.
    const std::string fileName = path.filename().string();
    if (fileName.empty() || fileName == "." || fileName == "..") {
        return std::nullopt;
    }
    return InFolderOf(path, std::nullopt);
}

}  // namespace vitralis
