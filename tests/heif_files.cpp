/*
 * Builds an in-memory HEIC or AVIF file from an OpenCV BGR image with libheif. EncodeHeif picks
 * the encoder and copies the samples into one interleaved RGB plane, using 8 bits or 16-bit
 * little-endian words. It then attaches an nclx colour description and an optional ICC profile,
 * encodes with the requested orientation, optionally adds an EXIF block, and streams the container
 * into a string through AppendTo. Every libheif call that reports an error goes through Check,
 * which turns the failure into an exception.
 */
#include "tests/heif_files.h"

#include <cstring>
#include <stdexcept>

#include <libheif/heif.h>

namespace vitralis::testing {

namespace {

// A non-OK code becomes std::runtime_error with libheif's message, so any failing step ends the
// encode.
void Check(heif_error error)
{
    if (error.code != heif_error_Ok) {
        throw std::runtime_error(std::string("libheif: ") + error.message);
    }
}

// The writer callback: `userdata` is the string given to heif_context_write, and chunks are
// appended in the order libheif hands them over.
heif_error AppendTo(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

}  // namespace

std::string EncodeHeif(const cv::Mat& image, const HeifSettings& settings)
{
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    Check(heif_context_get_encoder_for_format(
        context, settings.avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder));
    // Lossless files use 4:4:4 so no chroma is subsampled, while lossy ones use quality 90 and
    // 4:2:0.
    heif_encoder_set_lossless(encoder, settings.lossless ? 1 : 0);
    heif_encoder_set_lossy_quality(encoder, 90);
    Check(heif_encoder_set_parameter_string(encoder, "chroma", settings.lossless ? "444" : "420"));

    // Bits of 10 or 12 need the 16-bit interleaved layout, six bytes per pixel, while the plane
    // itself is declared at settings.bits.
    const bool deep = settings.bits > 8;
    heif_image* picture = nullptr;
    Check(heif_image_create(image.cols, image.rows, heif_colorspace_RGB,
                            deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB,
                            &picture));
    Check(heif_image_add_plane(picture, heif_channel_interleaved, image.cols, image.rows, settings.bits));
    int stride = 0;
    // Rows are addressed by the returned stride, which may be larger than the pixel bytes in a
    // row.
    std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                if (deep) {
                    // [2 - c] turns BGR into RGB: c = 0 reads index 2, red. Sample (x = 1, c = 2)
                    // lands at byte (3 + 2) * 2 = 10 of its row.
                    const std::uint16_t value = image.at<cv::Vec3w>(y, x)[2 - c];
                    std::memcpy(plane + y * stride + (x * 3 + c) * 2, &value, 2);
                } else {
                    plane[y * stride + x * 3 + c] = image.at<cv::Vec3b>(y, x)[2 - c];
                }
            }
        }
    }

    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    // With the RGB_GBR matrix the coded planes hold the RGB values themselves, which lets lossless
    // files decode exactly, while lossy ones go through BT.601.
    nclx->matrix_coefficients =
        settings.lossless ? heif_matrix_coefficients_RGB_GBR : heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx->full_range_flag = 1;
    nclx->color_primaries = settings.colourPrimaries != 0
                                ? static_cast<heif_color_primaries>(settings.colourPrimaries)
                                : heif_color_primaries_unspecified;
    // The transfer also hinges on colourPrimaries, so `transfer` is ignored whenever
    // colourPrimaries is 0.
    nclx->transfer_characteristics = settings.colourPrimaries != 0
                                         ? static_cast<heif_transfer_characteristics>(settings.transfer)
                                         : heif_transfer_characteristic_unspecified;
    Check(heif_image_set_nclx_color_profile(picture, nclx));
    if (!settings.iccProfile.empty()) {
        Check(heif_image_set_raw_color_profile(picture, "prof", settings.iccProfile.data(),
                                               settings.iccProfile.size()));
    }

    heif_encoding_options* options = heif_encoding_options_alloc();
    // The same nclx object is used by the image and by the options, so it is freed only after the
    // write.
    options->output_nclx_profile = nclx;
    options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    // A colour box, not only the codec stream's own colour description, which libheif cannot read.
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    options->image_orientation = static_cast<heif_orientation>(settings.orientation);
    heif_image_handle* handle = nullptr;
    Check(heif_context_encode_image(context, picture, encoder, options, &handle));
    // EXIF attaches to the handle, so it can only be added after heif_context_encode_image returns
    // one.
    if (settings.exifOrientation != 0) {
        // A little-endian TIFF header and one IFD entry, Orientation (0x0112) SHORT.
        const std::string exif = std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0", 2) +
                                 std::string("\x12\x01\x03\0\x01\0\0\0", 8) +
                                 std::string(1, static_cast<char>(settings.exifOrientation)) +
                                 std::string("\0\0\0\0\0\0\0", 7);
        Check(heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size())));
    }
    std::string bytes;
    heif_writer writer{1, AppendTo};
    Check(heif_context_write(context, &writer, &bytes));

    // Release starts with the handle and ends with the context that all the other objects were
    // made from.
    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_nclx_color_profile_free(nclx);
    heif_image_release(picture);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return bytes;
}

}  // namespace vitralis::testing
