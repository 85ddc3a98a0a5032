// The module behind opencv_decoders.h: the only code of the decode child linked with the image
// library's decoders.
#include <opencv2/imgcodecs.hpp>

extern "C" {

__attribute__((visibility("default"))) bool VitralisReadImage(const char* fileName, cv::Mat* image)
{
    try {
        *image = cv::imread(fileName, cv::IMREAD_COLOR);
        return !image->empty();
    } catch (...) {
        return false;  // no exception crosses the C entry point
    }
}
}
