#include "imagefiles/readers/opencv_decoders.h"

#include <climits>
#include <mutex>

#include <dlfcn.h>
#include <unistd.h>

namespace vitralis {

namespace {

using ReadFunction = bool (*)(const char*, cv::Mat*);

// The folder of the running program, with its final '/'.
std::string ProgramFolder()
{
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(program, static_cast<std::size_t>(length));
    path.erase(path.find_last_of('/') + 1);
    return path;
}

// At the same place relative to the program in the build tree as installed: the decode child
// lives in its own folder of libexec, the programs that decode in-process (tests, fuzzers) where
// programs live.
ReadFunction LoadedRead()
{
    const std::string folder = ProgramFolder();
    if (folder.empty()) {
        return nullptr;
    }
    for (const char* relative : {VITRALIS_DECODERS_FROM_CHILD, VITRALIS_DECODERS_FROM_BINDIR}) {
        const std::string path = folder + relative + "/" VITRALIS_DECODERS_MODULE;
        if (access(path.c_str(), F_OK) != 0) {
            continue;
        }
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        return handle != nullptr ? reinterpret_cast<ReadFunction>(dlsym(handle, "VitralisReadImage"))
                                 : nullptr;
    }
    return nullptr;
}

ReadFunction Read()
{
    static ReadFunction read = nullptr;
    static std::once_flag loaded;
    std::call_once(loaded, [] { read = LoadedRead(); });
    return read;
}

}  // namespace

bool LoadOpenCvDecoders()
{
    return Read() != nullptr;
}

cv::Mat ReadImageWithOpenCv(const std::string& fileName)
{
    const ReadFunction read = Read();
    cv::Mat image;
    if (read == nullptr || !read(fileName.c_str(), &image)) {
        return cv::Mat();
    }
    return image;
}

}  // namespace vitralis
