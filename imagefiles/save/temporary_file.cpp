#include "imagefiles/save/temporary_file.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vitralis {

namespace {

// The temporary file of the save in progress, for RemovePendingTemporaryFile.
char pendingName[PATH_MAX];
volatile std::sig_atomic_t pendingSet = 0;

void SetPending(const char* name)
{
    if (std::strlen(name) < sizeof pendingName) {
        std::strcpy(pendingName, name);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        pendingSet = 1;
    }
}

void ClearPending()
{
    pendingSet = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Mode for the new file: the replaced file's, or what a plain create would give.
mode_t ModeForTarget(const std::string& fileName)
{
    struct stat existing {};
    if (stat(fileName.c_str(), &existing) == 0) {
        return existing.st_mode & 07777;
    }
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& target) : target_(target)
{
    namespace fs = std::filesystem;
    // The replaced file is the user's; one they protected from writing stays protected.
    if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0) {
        return;
    }
    const fs::path path(target);
    const std::string extension = path.extension().string();
    fs::path directory = path.parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    std::string stem = "." + path.filename().string();
    if (stem.size() + extension.size() + 7 > NAME_MAX) {
        stem = ".vitralis";
    }
    const std::string pattern = (directory / (stem + "-XXXXXX" + extension)).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // No signal may land between the file's creation and its registration for removal.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    fd_ = mkstemps(name.data(), static_cast<int>(extension.size()));
    if (fd_ >= 0) {
        SetPending(name.data());
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ >= 0) {
        name_ = name.data();
        fchmod(fd_, ModeForTarget(target));
    }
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
    if (fd_ < 0 || std::rename(name_.c_str(), target_.c_str()) != 0) {
        return false;
    }
    close(fd_);
    fd_ = -1;
    ClearPending();
    return true;
}

void TemporaryFile::Discard()
{
    if (fd_ < 0) {
        return;
    }
    close(fd_);
    fd_ = -1;
    std::remove(name_.c_str());
    ClearPending();
}

void RemovePendingTemporaryFile()
{
    if (pendingSet != 0) {
        unlink(pendingName);
    }
}

}  // namespace vitralis
