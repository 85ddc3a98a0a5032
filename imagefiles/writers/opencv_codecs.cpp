/*
 * Reaches the image library's encoders only through three functions looked up in a separately
 * loaded module, so nothing of the library loads until a call needs it. Module loads it once under
 * std::call_once, on whichever thread asks first. Every later call gets the same table, whose
 * entries stay null where the module or a symbol was not found. Each public function checks its
 * entry before calling it and reports false when that entry is missing.
 */
#include "imagefiles/writers/opencv_codecs.h"

#include <mutex>

#include <dlfcn.h>

#include "imagefiles/writers/pixel_conversion.h"
#include "platform/program_module.h"

namespace vitralis {

namespace {

using EncodeFunction = bool (*)(const char*, const cv::Mat*, std::vector<unsigned char>*);
using CanWriteFunction = bool (*)(const char*);
using EmbedProfileFunction = bool (*)(std::vector<unsigned char>*, const std::vector<unsigned char>*);

struct CodecModule {
    EncodeFunction encode = nullptr;
    CanWriteFunction canWrite = nullptr;
    EmbedProfileFunction embedWebPProfile = nullptr;
};

const CodecModule& Module()
{
    static CodecModule module;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        // At the same place relative to the program in the build tree as installed.
        void* handle = OpenProgramModule({VITRALIS_CODECS_FROM_BINDIR}, VITRALIS_CODECS_MODULE);
        if (handle != nullptr) {
            module.encode = reinterpret_cast<EncodeFunction>(dlsym(handle, "VitralisEncodeImage"));
            module.canWrite = reinterpret_cast<CanWriteFunction>(dlsym(handle, "VitralisCanWrite"));
            module.embedWebPProfile =
                reinterpret_cast<EmbedProfileFunction>(dlsym(handle, "VitralisEmbedWebPProfile"));
        }
    });
    return module;
}

}  // namespace

bool EncodeImageWithOpenCv(const OutputFormat& format, const cv::Mat& image,
                           std::vector<unsigned char>& bytes, const std::vector<unsigned char>& iccProfile)
{
    const CodecModule& module = Module();
    if (module.encode == nullptr) {
        return false;
    }
    // An unknown format has no extension to ask the library with.
    const std::string extension = format.LibraryExtension();
    if (extension.empty()) {
        return false;
    }
    // The conversion is the same one the streamed writers apply, so the one-piece file holds what
    // cv::imwrite's callers would have passed.
    const cv::Mat converted = ConvertPixels(format.conversion, image);
    if (!module.encode(extension.c_str(), &converted, &bytes)) {
        return false;
    }
    // Of the formats saved in one piece only WebP holds a profile; the mux refuses any other.
    return iccProfile.empty() || !format.holdsProfile ||
           (module.embedWebPProfile != nullptr && module.embedWebPProfile(&bytes, &iccProfile));
}

bool CanWriteWithOpenCv(const OutputFormat& format)
{
    const CodecModule& module = Module();
    const std::string extension = format.LibraryExtension();
    return !extension.empty() && module.canWrite != nullptr && module.canWrite(extension.c_str());
}

bool LoadOpenCvCodecs()
{
    return Module().encode != nullptr;
}

}  // namespace vitralis
