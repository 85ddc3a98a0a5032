// The module behind opencv_codecs.h: the only code linked with the image library's codecs
// outside the decode child and the tests.
#include <exception>

#include <opencv2/imgcodecs.hpp>

extern "C" {

__attribute__((visibility("default"))) bool VitralisWriteImage(const char* fileName, const cv::Mat* image)
{
    try {
        return cv::imwrite(fileName, *image);
    } catch (const std::exception&) {
        return false;
    }
}

__attribute__((visibility("default"))) bool VitralisReadImage(const char* fileName, int flags, cv::Mat* image)
{
    try {
        *image = cv::imread(fileName, flags);
    } catch (const std::exception&) {
        // Raised for files the decoder rejects outright, or when its buffers cannot be allocated.
        image->release();
    }
    return !image->empty();
}
}
