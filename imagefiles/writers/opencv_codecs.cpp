#include "imagefiles/writers/opencv_codecs.h"

#include <mutex>

#include <dlfcn.h>

#include <opencv2/imgproc.hpp>

#include "imagefiles/writers/output_format.h"
#include "platform/program_module.h"

namespace vitralis {

namespace {

using EncodeFunction = bool (*)(const char*, const cv::Mat*, std::vector<unsigned char>*);
using CanWriteFunction = bool (*)(const char*);

struct CodecModule {
    EncodeFunction encode = nullptr;
    CanWriteFunction canWrite = nullptr;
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
        }
    });
    return module;
}

// The picture as the format's encoder takes it: EXR and PFM refuse 8-bit pictures and their
// readers expect floats from 0 to 1; PGM holds grey, PBM black and white only.
cv::Mat AsTheFormatHoldsIt(OutputFormat format, const cv::Mat& image)
{
    cv::Mat converted;
    switch (format) {
    case OutputFormat::Exr:
    case OutputFormat::Pfm:
        if (image.depth() != CV_8U) {
            return image;
        }
        image.convertTo(converted, CV_32F, 1.0 / 255.0);
        return converted;
    case OutputFormat::Pgm:
    case OutputFormat::Pbm:
        if (image.channels() == 1) {
            return image;
        }
        cv::cvtColor(image, converted, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        if (format == OutputFormat::Pbm) {
            cv::threshold(converted, converted, 127, 255, cv::THRESH_BINARY);
        }
        return converted;
    default:
        return image;
    }
}

}  // namespace

bool EncodeImageWithOpenCv(const std::string& extension, const cv::Mat& image,
                           std::vector<unsigned char>& bytes)
{
    const CodecModule& module = Module();
    if (module.encode == nullptr) {
        return false;
    }
    const cv::Mat converted = AsTheFormatHoldsIt(OutputFormatOf(extension), image);
    return module.encode(extension.c_str(), &converted, &bytes);
}

bool CanWriteWithOpenCv(const std::string& extension)
{
    const CodecModule& module = Module();
    return module.canWrite != nullptr && module.canWrite(extension.c_str());
}

bool LoadOpenCvCodecs()
{
    return Module().encode != nullptr;
}

}  // namespace vitralis
