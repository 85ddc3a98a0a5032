// The module behind opencv_codecs.h: the only code linked with the image library's encoders
// outside the decode child and the tests.
#include <exception>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

extern "C" {

__attribute__((visibility("default"))) bool VitralisEncodeImage(const char* extension, const cv::Mat* image,
                                                                std::vector<unsigned char>* bytes)
{
    try {
        return cv::imencode(extension, *image, *bytes);
    } catch (const std::exception&) {
        return false;
    }
}

__attribute__((visibility("default"))) bool VitralisCanWrite(const char* extension)
{
    try {
        return cv::haveImageWriter(std::string("x") + extension);
    } catch (const std::exception&) {
        return false;
    }
}
}
