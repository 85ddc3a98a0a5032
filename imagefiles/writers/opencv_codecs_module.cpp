// The module behind opencv_codecs.h: the only code linked with the image library's encoders
// outside the decode child and the tests, and with libwebp's mux, which adds what they cannot.
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <webp/mux.h>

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

// `webp` rewritten as an extended WebP file with `profile` in its ICCP chunk; false, with
// `webp` as it was, when it is no WebP file the mux takes.
__attribute__((visibility("default"))) bool
VitralisEmbedWebPProfile(std::vector<unsigned char>* webp, const std::vector<unsigned char>* profile)
{
    if (webp->size() < 12 || std::memcmp(webp->data(), "RIFF", 4) != 0 ||
        std::memcmp(webp->data() + 8, "WEBP", 4) != 0) {
        return false;
    }
    const WebPData image{webp->data(), webp->size()};
    WebPMux* mux = WebPMuxCreate(&image, 0);
    if (mux == nullptr) {
        return false;
    }
    const WebPData icc{profile->data(), profile->size()};
    WebPData assembled{};
    const bool made = WebPMuxSetChunk(mux, "ICCP", &icc, 0) == WEBP_MUX_OK &&
                      WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    WebPMuxDelete(mux);
    if (made) {
        webp->assign(assembled.bytes, assembled.bytes + assembled.size);
    }
    WebPDataClear(&assembled);
    return made;
}
}
