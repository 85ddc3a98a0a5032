#include "app/image_files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

namespace vitralis {

cv::Mat LoadSourceImage(const std::string& fileName)
{
    try {
        return cv::imread(fileName, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        // Raised for files the decoder rejects outright, such as oversized dimensions.
        return {};
    }
}

namespace {

// Mode for the new file: the replaced file's, or what a plain create would give.
mode_t ModeForTarget(const std::string& fileName)
{
    struct stat existing{};
    if (stat(fileName.c_str(), &existing) == 0) {
        return existing.st_mode & 07777;
    }
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool SaveResultImage(const std::string& fileName, const cv::Mat& image)
{
    namespace fs = std::filesystem;
    const fs::path target(fileName);
    const std::string extension = target.extension().string();
    fs::path directory = target.parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    // The temporary name keeps the extension: the library picks the format from it.
    const std::string pattern =
        (directory / ("." + target.filename().string() + "-XXXXXX" + extension)).string();
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    const int fd = mkstemps(temporary.data(), static_cast<int>(extension.size()));
    if (fd < 0) {
        return false;
    }
    fchmod(fd, ModeForTarget(fileName));
    close(fd);

    bool written = false;
    try {
        written = cv::imwrite(temporary.data(), image);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (written && std::rename(temporary.data(), fileName.c_str()) == 0) {
        return true;
    }
    std::remove(temporary.data());
    return false;
}

}  // namespace vitralis
