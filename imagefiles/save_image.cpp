#include "imagefiles/save_image.h"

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

#include <opencv2/imgcodecs.hpp>

#include "imagefiles/format_limits.h"
#include "imagefiles/image_header.h"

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

// Some encoders (BMP, WebP, the netpbm family) ignore short writes, as on a full disk, and
// report success; the written file's header tells whether all of it arrived.
bool WrittenFileIsWhole(const char* name, const cv::Mat& image)
{
    const ImageHeader header = ReadImageHeader(name);
    if (header.format == ImageHeader::Format::Unknown) {
        return true;
    }
    return header.width == image.cols && header.height == image.rows &&
           header.completeness != ImageHeader::Completeness::Truncated;
}

bool WriteTemporary(const char* name, int fd, const cv::Mat& image)
{
    bool written = false;
    try {
        written = cv::imwrite(name, image);
    } catch (const std::exception&) {
        written = false;
    }
    // Flushed before the rename, so that a crash cannot leave a renamed but empty file.
    return written && fsync(fd) == 0 && WrittenFileIsWhole(name, image);
}

}  // namespace

bool SaveResultImage(const std::string& fileName, const cv::Mat& image)
{
    namespace fs = std::filesystem;
    const fs::path target(fileName);
    const std::string extension = target.extension().string();
    if (image.empty() || !FormatCanHold(extension, image.cols, image.rows, image.channels())) {
        return false;
    }
    // The replaced file is the user's; one they protected from writing stays protected.
    if (access(fileName.c_str(), F_OK) == 0 && access(fileName.c_str(), W_OK) != 0) {
        return false;
    }
    fs::path directory = target.parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    // The temporary name keeps the extension: the library picks the format from it.
    std::string stem = "." + target.filename().string();
    if (stem.size() + extension.size() + 7 > NAME_MAX) {
        stem = ".vitralis";
    }
    const std::string pattern = (directory / (stem + "-XXXXXX" + extension)).string();
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    // No signal may land between the file's creation and its registration for removal.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const int fd = mkstemps(temporary.data(), static_cast<int>(extension.size()));
    if (fd >= 0) {
        SetPending(temporary.data());
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        return false;
    }
    fchmod(fd, ModeForTarget(fileName));

    const bool saved =
        WriteTemporary(temporary.data(), fd, image) && std::rename(temporary.data(), fileName.c_str()) == 0;
    close(fd);
    if (!saved) {
        std::remove(temporary.data());
    }
    ClearPending();
    return saved;
}

void RemovePendingTemporaryFile()
{
    if (pendingSet != 0) {
        unlink(pendingName);
    }
}

}  // namespace vitralis
