#include "imagefiles/readers/opencv_decoders.h"

#include <mutex>

#include <dlfcn.h>
#include <unistd.h>

#include "platform/program_folder.h"

namespace vitralis {

namespace {

using ReadFunction = bool (*)(const char*, cv::Mat*);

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
