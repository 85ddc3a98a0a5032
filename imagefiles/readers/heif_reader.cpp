#include "imagefiles/readers/heif_reader.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <dlfcn.h>

#include "platform/program_module.h"

namespace vitralis {

namespace {

using ReadFunction = bool (*)(const char*, int, cv::Mat*, std::vector<unsigned char>*);

// How far a grid's tiles may reach past the picture's edge: a codec block.
constexpr std::int64_t kTileSlack = 64;

// Found where the image library's decoders are, beside the program in the build tree as installed.
ReadFunction LoadedRead()
{
    void* handle = OpenProgramModule({VITRALIS_DECODERS_FROM_CHILD, VITRALIS_DECODERS_FROM_BINDIR},
                                     VITRALIS_HEIF_MODULE);
    return handle != nullptr ? reinterpret_cast<ReadFunction>(dlsym(handle, "VitralisReadHeif")) : nullptr;
}

ReadFunction Read()
{
    static ReadFunction read = nullptr;
    static std::once_flag loaded;
    std::call_once(loaded, [] { read = LoadedRead(); });
    return read;
}

}  // namespace

bool LoadHeifDecoder()
{
    return Read() != nullptr;
}

HeifPicture ReadHeifFile(const std::string& fileName, std::int64_t width, std::int64_t height)
{
    HeifPicture picture;
    const ReadFunction read = Read();
    if (read == nullptr || width <= 0 || height <= 0) {
        return picture;
    }
    // libheif refuses an image whose side reaches its limit.
    const std::int64_t limit = std::max(width, height) + kTileSlack + 1;
    const int side = static_cast<int>(std::min<std::int64_t>(limit, std::numeric_limits<int>::max()));
    if (!read(fileName.c_str(), side, &picture.image, &picture.profile) ||
        static_cast<std::int64_t>(picture.image.total()) > width * height) {
        return HeifPicture{};  // a grid may declare a larger picture than its spatial extent says
    }
    return picture;
}

}  // namespace vitralis
