#include "imagefiles/writers/opencv_codecs.h"

#include <climits>
#include <mutex>

#include <dlfcn.h>
#include <unistd.h>

namespace vitralis {

namespace {

using WriteFunction = bool (*)(const char*, const cv::Mat*);
using CanWriteFunction = bool (*)(const char*);

struct CodecModule {
    WriteFunction write = nullptr;
    CanWriteFunction canWrite = nullptr;
};

// At the same place relative to the program in the build tree as installed.
std::string ModulePath()
{
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(program, static_cast<std::size_t>(length));
    path.erase(path.find_last_of('/') + 1);
    return path + VITRALIS_CODECS_FROM_BINDIR "/" VITRALIS_CODECS_MODULE;
}

const CodecModule& Module()
{
    static CodecModule module;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        void* handle = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            module.write = reinterpret_cast<WriteFunction>(dlsym(handle, "VitralisWriteImage"));
            module.canWrite = reinterpret_cast<CanWriteFunction>(dlsym(handle, "VitralisCanWrite"));
        }
    });
    return module;
}

}  // namespace

bool WriteImageWithOpenCv(const std::string& fileName, const cv::Mat& image)
{
    const CodecModule& module = Module();
    return module.write != nullptr && module.write(fileName.c_str(), &image);
}

bool CanWriteWithOpenCv(const std::string& extension)
{
    const CodecModule& module = Module();
    return module.canWrite != nullptr && module.canWrite(extension.c_str());
}

}  // namespace vitralis
