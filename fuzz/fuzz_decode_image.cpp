// The whole decode step as the decode child runs it, in-process: header checks, our PNG, JPEG
// and GIF readers, the image library's decoders from their module (found beside the build's
// programs; without it those formats are only unreadable), the conversion to BGR.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "imagefiles/readers/decode_image.h"

namespace {

int SharedFile()
{
    static const int fd = [] {
        // Small pictures only: the child's limits are not here to stop the decoders'
        // allocations, and the fuzzer would report them as running out of memory.
        setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "4000000", 1);
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        cv::setNumThreads(0);
        return memfd_create("fuzz-input", 0);
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The DICOM decoder that OpenCV links aborts on its own asserts; that is what the child
    // is for, and the regression table holds such files. Here it would hide everything else.
    if (size >= 132 && std::string(reinterpret_cast<const char*>(data) + 128, 4) == "DICM") {
        return -1;
    }
    const int fd = SharedFile();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return 0;
    }
    const vitralis::LoadedImage loaded = vitralis::DecodeImageFile("/proc/self/fd/" + std::to_string(fd));
    if (!loaded.image.empty() && loaded.image.type() != CV_8UC3) {
        std::abort();
    }
    return 0;
}
