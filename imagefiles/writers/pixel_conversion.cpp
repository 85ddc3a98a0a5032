/*
 * Converts a picture's pixels as a PixelConversion asks: 8-bit values to floats scaled by 1/255,
 * colour to grey, or grey thresholded to black and white. An input already in the wanted form
 * comes back as it is.
 */
#include "imagefiles/writers/pixel_conversion.h"

#include <opencv2/imgproc.hpp>

namespace vitralis {

cv::Mat ConvertPixels(PixelConversion conversion, const cv::Mat& image)
{
    cv::Mat converted;
    switch (conversion) {
    case PixelConversion::None:
        return image;
    case PixelConversion::UnitFloats:
        if (image.depth() != CV_8U) {
            return image;
        }
        image.convertTo(converted, CV_32F, 1.0 / 255.0);
        return converted;
    case PixelConversion::Grey:
    case PixelConversion::BlackAndWhite:
        if (image.channels() == 1) {
            return image;
        }
        cv::cvtColor(image, converted, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        if (conversion == PixelConversion::BlackAndWhite) {
            // Values above 127 become 255, and every other value becomes 0.
            cv::threshold(converted, converted, 127, 255, cv::THRESH_BINARY);
        }
        return converted;
    }
    return image;
}

}  // namespace vitralis
