#include "imagefiles/save/temporary_file.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imagefiles/save/pending_files.h"
#include "imagefiles/save/save_target.h"

namespace vitralis {

namespace {

// Names are drawn at random; another file can take one only by a rare chance or on purpose.
constexpr int kNameAttempts = 100;

// No handler of ours may run on this thread between a file getting a name in the folder and
// its registration for RemovePendingTemporaryFiles, or between the rename and the end of it.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// ".salida.png-k3Zq9a.png": hidden, and ending in the target's extension for the encoders.
std::string HiddenName(const std::string& fileName)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string extension = std::filesystem::path(fileName).extension().string();
    // The clock's bits stand in should the kernel not answer; a name already taken is
    // refused by the kernel and drawn again, so the draw needs to be unlikely, not secret.
    unsigned char random[6];
    auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& byte : random) {
        byte = static_cast<unsigned char>(ticks);
        ticks >>= 8;
    }
    [[maybe_unused]] const ssize_t drawn = getrandom(random, sizeof random, GRND_NONBLOCK);
    std::string name = "." + fileName;
    if (name.size() + 1 + sizeof random + extension.size() > NAME_MAX) {
        name = ".vitralis";
    }
    name += '-';
    for (const unsigned char byte : random) {
        name += kLetters[byte % (sizeof kLetters - 1)];
    }
    return name + extension;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& target, Kind kind)
{
    const std::optional<SaveTarget> resolved = ResolveSaveTarget(target);
    if (!resolved) {
        return;
    }
    fileName_ = resolved->fileName;
    folder_ = open(resolved->folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The replaced file is the user's; one they protected from writing stays protected.
    if (folder_ < 0 || (resolved->existingMode && faccessat(folder_, fileName_.c_str(), W_OK, 0) != 0)) {
        error_ = errno;
        Discard();
        return;
    }
    // A replacement starts private and takes the old file's mode below; for a new file the
    // kernel applies the umask (or the folder's default ACL), as to any file created.
    const mode_t mode = resolved->existingMode ? 0600 : 0666;
    bool made = false;
    if (kind == Kind::Unnamed) {
        fd_ = openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        made = fd_ >= 0;
        // Only a file system or a kernel without unnamed files falls back to a named one.
        if (!made && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error_ = errno;
            Discard();
            return;
        }
        if (made) {
            name_ = "/proc/self/fd/" + std::to_string(fd_);
        }
    }
    if ((!made && !CreateNamed(resolved->folder, mode)) ||
        (resolved->existingMode && fchmod(fd_, *resolved->existingMode) != 0)) {
        error_ = errno;
        Discard();
    }
}

bool TemporaryFile::CreateNamed(const std::string& folder, mode_t mode)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string candidate = HiddenName(fileName_);
        const SignalsBlocked blocked;
        fd_ = openat(folder_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        hiddenName_ = candidate;
        name_ = folder + "/" + candidate;
        pendingSlot_ = AddPendingFile(folder_, candidate.c_str());
        // A file no handler could remove is not made at all.
        return pendingSlot_ >= 0;
    }
    return false;
}

bool TemporaryFile::LinkUnderHiddenName()
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string candidate = HiddenName(fileName_);
        const SignalsBlocked blocked;
        if (linkat(AT_FDCWD, name_.c_str(), folder_, candidate.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        hiddenName_ = candidate;
        pendingSlot_ = AddPendingFile(folder_, candidate.c_str());
        return pendingSlot_ >= 0;
    }
    return false;
}

TemporaryFile::~TemporaryFile()
{
    Discard();
}

bool TemporaryFile::Sync()
{
    return fd_ >= 0 && fsync(fd_) == 0;
}

bool TemporaryFile::ReplaceTarget()
{
    // An unnamed file is linked in under a hidden name first: a link cannot replace a file,
    // a rename can, in one step.
    if (fd_ < 0 || (hiddenName_.empty() && !LinkUnderHiddenName())) {
        return false;
    }
    {
        const SignalsBlocked blocked;
        if (renameat(folder_, hiddenName_.c_str(), folder_, fileName_.c_str()) != 0) {
            return false;
        }
        DropPendingFile(pendingSlot_);
        pendingSlot_ = -1;
        hiddenName_.clear();
    }
    const bool durable = SyncFolder();
    close(fd_);
    fd_ = -1;
    close(folder_);
    folder_ = -1;
    return durable;
}

bool TemporaryFile::SyncFolder() const
{
    // The rename lives in the folder's own data: until that reaches the disk, a crash can bring
    // the old file back. The folder is kept open for paths only, which cannot be synced.
    const int folder = openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        // A folder the user may write in but not list: the whole file system instead.
        return syncfs(fd_) == 0;
    }
    const bool synced = fsync(folder) == 0;
    const int error = errno;
    close(folder);
    errno = error;
    return synced;
}

void TemporaryFile::Discard()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!hiddenName_.empty()) {
        unlinkat(folder_, hiddenName_.c_str(), 0);
        hiddenName_.clear();
    }
    DropPendingFile(pendingSlot_);
    pendingSlot_ = -1;
    if (folder_ >= 0) {
        close(folder_);
        folder_ = -1;
    }
}

void RemovePendingTemporaryFiles()
{
    RemovePendingFiles();
}

}  // namespace vitralis
