/*
 * Saves a Deep Zoom pyramid: tiles go into a hidden, locked folder beside the target, registered
 * as pending so a signal handler can remove it, and the descriptor goes into a temporary file. The
 * constructor clears abandoned hidden folders, checks what holds the "_files" name, and creates
 * the hidden folder. WriteBand feeds bands to the writer; Commit finishes the tiles, syncs
 * everything, renames the hidden folder onto the "_files" name, then puts the descriptor in place.
 * Every failure goes through Fail, which drops the writer, the hidden folder and the temporary
 * descriptor, so later WriteBand and Commit calls do nothing.
 */
#include "imagefiles/save/pyramid_save.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imagefiles/save/pending_files.h"
#include "imagefiles/save/save_check.h"
#include "imagefiles/save/save_target.h"
#include "imagefiles/writers/write_all.h"

namespace vitralis {

namespace {

// Hidden folders of saves in progress end with this and six random letters.
constexpr char kHiddenMark[] = "_files.vitralis-";
constexpr int kNameAttempts = 100;

// True when the name starts with a dot and exactly six characters follow the last mark:
// ".map_files.vitralis-AbC123" has the mark at 4, and 4 + 16 + 6 = 26 is its length.
bool IsHiddenFolderName(const std::string& name)
{
    const std::size_t at = name.rfind(kHiddenMark);
    return name.size() > 1 && name[0] == '.' && at != std::string::npos &&
           name.size() == at + sizeof kHiddenMark - 1 + 6;
}

// A save killed before its end leaves its hidden folder; one whose lock nobody holds is no
// save's any more.
void RemoveAbandonedFolders(const std::string& folder, int folderFd)
{
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (!IsHiddenFolderName(name) || fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode)) {
            continue;
        }
        const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A live save holds LOCK_EX on its folder, and flock locks go when their process ends, so
        // the non-blocking lock is won only on a folder nobody holds.
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            RemoveFolderTree(folderFd, name.c_str());
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    closedir(listing);
}

// Whether `name` in the folder is the descriptor of a pyramid: a plain file that says so.
bool IsDescriptor(int folderFd, const std::string& name)
{
    // O_NOFOLLOW keeps a symlink from passing as the descriptor; only the first 511 bytes are
    // searched for the schema.
    const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    char head[512] = {};
    const bool plain = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const ssize_t got = plain ? read(fd, head, sizeof head - 1) : -1;
    close(fd);
    return got > 0 &&
           std::string(head, static_cast<std::size_t>(got)).find("schemas.microsoft.com/deepzoom") !=
               std::string::npos;
}

std::string RandomLetters()
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    // When the system cannot supply all six bytes at once, the clock ticks mixed with the pid give
    // them instead; each byte picks one of 62 characters, so 65 gives 'D'.
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        auto ticks = static_cast<unsigned long long>(clock());
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(ticks ^ static_cast<unsigned long long>(getpid()));
            ticks >>= 8;
        }
    }
    std::string letters;
    for (const unsigned char byte : random) {
        letters += kLetters[byte % (sizeof kLetters - 1)];
    }
    return letters;
}

}  // namespace

PyramidSave::PyramidSave(const std::string& fileName, int width, int height)
    : fileName_(fileName), width_(width), height_(height)
{
    descriptor_.emplace(fileName);
    const std::optional<SaveTarget> target = ResolveSaveTarget(fileName);
    if (!descriptor_->valid() || !target) {
        Fail(DiagnoseDestination(fileName), {descriptor_->error(), {}});
        return;
    }
    folder_ = open(target->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        Fail(DiagnoseDestination(fileName), {errno, {}});
        return;
    }
    RemoveAbandonedFolders(target->folder, folder_);

    // A target "map.dzi" gives "map_files".
    filesName_ = std::filesystem::path(target->fileName).stem().string() + "_files";
    struct stat info {};
    if (fstatat(folder_, filesName_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // An existing entry is accepted only as a folder beside a target that is already a
        // descriptor; Commit then swaps it rather than refusing.
        replaces_ = S_ISDIR(info.st_mode) && IsDescriptor(folder_, target->fileName);
        if (!replaces_) {
            Fail(SaveFailure::FolderInTheWay, {});
            return;
        }
    } else if (errno != ENOENT) {
        Fail(DiagnoseDestination(fileName), {errno, {}});
        return;
    }

    // The substring drops the "_files" that the mark already carries, so "map_files" gives
    // ".map_files.vitralis-" plus six letters; a name that might pass NAME_MAX falls back to
    // "vitralis".
    const std::string stem = filesName_.size() + 1 + sizeof kHiddenMark + 6 > NAME_MAX
                                 ? std::string("vitralis")
                                 : filesName_.substr(0, filesName_.size() - 6);
    // Only a name clash is retried, up to kNameAttempts times; any other mkdirat error ends the
    // loop with tiles_ still negative.
    for (int attempt = 0; attempt < kNameAttempts && tiles_ < 0; ++attempt) {
        const std::string name = "." + stem + kHiddenMark + RandomLetters();
        if (mkdirat(folder_, name.c_str(), 0777) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            break;
        }
        hiddenName_ = name;
        // Registered before it is opened, so a signal from here on removes the folder.
        pendingSlot_ = AddPendingFolder(folder_, hiddenName_.c_str());
        tiles_ = openat(folder_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (tiles_ >= 0) {
            flock(tiles_, LOCK_EX);
        }
    }
    if (tiles_ < 0) {
        // errno is taken before RemoveHiddenFolder's calls can change it.
        const FailureCause cause{errno, {}};
        RemoveHiddenFolder();
        Fail(DiagnoseDestination(fileName), cause);
        return;
    }
    writer_ = std::make_unique<DeepZoomWriter>(tiles_, width, height);
}

PyramidSave::~PyramidSave()
{
    // The writer goes before the folder it writes into is closed and removed; after a successful
    // Commit nothing is left to remove.
    writer_.reset();
    RemoveHiddenFolder();
    if (folder_ >= 0) {
        close(folder_);
    }
}

void PyramidSave::RemoveHiddenFolder()
{
    // Each step clears its own state, so the method can run more than once; the slot is dropped
    // only after the removal, leaving a signal in between to remove the folder.
    if (tiles_ >= 0) {
        close(tiles_);
        tiles_ = -1;
    }
    if (!hiddenName_.empty()) {
        RemoveFolderTree(folder_, hiddenName_.c_str());
        hiddenName_.clear();
    }
    DropPendingFile(pendingSlot_);
    pendingSlot_ = -1;
}

void PyramidSave::Fail(SaveFailure failure, const FailureCause& cause)
{
    failure_ = failure;
    cause_ = cause;
    writer_.reset();
    // Gone now rather than at the end of the run: a full disk gets its room back at once.
    RemoveHiddenFolder();
    if (descriptor_) {
        descriptor_->Discard();
        descriptor_.reset();
    }
}

void PyramidSave::WriteBand(const cv::Mat& band)
{
    if (!writer_) {
        return;
    }
    if (!writer_->WriteBand(band)) {
        const FailureCause cause = writer_->cause();
        // An error number means the disk refused a write, judged on the tiles' file system; none
        // means the encoder failed.
        Fail(cause.error != 0 ? WriteFailure(tiles_, cause.error) : SaveFailure::EncoderFailed, cause);
    }
}

bool PyramidSave::Commit()
{
    if (!writer_) {
        return false;
    }
    if (!writer_->Finish()) {
        Fail(SaveFailure::EncoderFailed, writer_->cause());
        return false;
    }
    writer_.reset();
    // Every tile on the disk, and the descriptor written and synced, before anything is put
    // in place.
    const std::string descriptor = DeepZoomDescriptor(width_, height_);
    // syncfs flushes the whole file system holding the tiles.
    if (syncfs(tiles_) != 0 || !WriteAll(descriptor_->fd(), descriptor.data(), descriptor.size()) ||
        !descriptor_->Sync()) {
        const int error = errno;
        Fail(WriteFailure(tiles_, error), {error, {}});
        return false;
    }
    // RENAME_EXCHANGE swaps the old pyramid and the new in one step; RENAME_NOREPLACE fails with
    // EEXIST if a folder appeared since the constructor's check, and an exchange gets ENOENT if
    // the old one is gone.
    const unsigned flags = replaces_ ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (renameat2(folder_, hiddenName_.c_str(), folder_, filesName_.c_str(), flags) != 0) {
        const int error = errno;
        Fail(error == EEXIST || error == ENOENT ? SaveFailure::FolderInTheWay
                                                : DiagnoseDestination(fileName_),
             {error, {}});
        return false;
    }
    // The hidden name now holds the old pyramid, if there was one: it goes.
    RemoveHiddenFolder();
    // Makes the folder's rename durable before the descriptor that points at the tiles replaces
    // the target.
    fsync(folder_);
    if (!descriptor_->ReplaceTarget()) {
        const int error = errno;
        Fail(DiagnoseDestination(fileName_), {error, {}});
        return false;
    }
    descriptor_.reset();
    return true;
}

}  // namespace vitralis
