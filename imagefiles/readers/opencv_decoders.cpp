#include "imagefiles/readers/opencv_decoders.h"

#include <mutex>

#include <dlfcn.h>

#include "platform/program_module.h"

namespace vitralis {

namespace {

using ReadFunction = bool (*)(const char*, cv::Mat*);

// At the same place relative to the program in the build tree as installed: the decode child
// lives in its own folder of libexec, the programs that decode in-process (tests, fuzzers) where
// programs live.
ReadFunction LoadedRead()
{
    void* handle = OpenProgramModule({VITRALIS_DECODERS_FROM_CHILD, VITRALIS_DECODERS_FROM_BINDIR},
                                     VITRALIS_DECODERS_MODULE);
    return handle != nullptr ? reinterpret_cast<ReadFunction>(dlsym(handle, "VitralisReadImage")) : nullptr;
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
