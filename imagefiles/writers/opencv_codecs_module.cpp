// The module behind opencv_codecs.h: the only code linked with the image library's encoders
// outside the decode child and the tests.
#include <cctype>
#include <exception>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

std::string Extension(std::string name)
{
    const std::string::size_type dot = name.find_last_of('.');
    if (dot == std::string::npos) {
        return {};
    }
    name.erase(0, dot);
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

// The picture as the format's encoder takes it: EXR and PFM refuse 8-bit pictures and their
// readers expect floats from 0 to 1; PGM holds grey, PBM black and white only.
cv::Mat AsTheFormatHoldsIt(const std::string& extension, const cv::Mat& image)
{
    cv::Mat converted;
    if ((extension == ".exr" || extension == ".pfm") && image.depth() == CV_8U) {
        image.convertTo(converted, CV_32F, 1.0 / 255.0);
    } else if ((extension == ".pgm" || extension == ".pbm") && image.channels() != 1) {
        cv::cvtColor(image, converted, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        if (extension == ".pbm") {
            cv::threshold(converted, converted, 127, 255, cv::THRESH_BINARY);
        }
    } else {
        converted = image;
    }
    return converted;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) bool VitralisWriteImage(const char* fileName, const cv::Mat* image)
{
    try {
        return cv::imwrite(fileName, AsTheFormatHoldsIt(Extension(fileName), *image));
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
