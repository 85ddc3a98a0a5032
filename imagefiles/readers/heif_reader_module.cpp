// The module behind heif_reader.h: the only code of the decode child linked with libheif and
// the colour-management library, so that the child loads them for HEIF, HEIC and AVIF alone.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <malloc.h>

#include <lcms2.h>
#include <libheif/heif.h>
#include <opencv2/core.hpp>

namespace {

template <typename T, void (*Free)(T*)> struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Context = std::unique_ptr<heif_context, Freer<heif_context, heif_context_free>>;
using Handle = std::unique_ptr<heif_image_handle, Freer<const heif_image_handle, heif_image_handle_release>>;
using Image = std::unique_ptr<heif_image, Freer<const heif_image, heif_image_release>>;
using Options =
    std::unique_ptr<heif_decoding_options, Freer<heif_decoding_options, heif_decoding_options_free>>;
using Nclx =
    std::unique_ptr<heif_color_profile_nclx, Freer<heif_color_profile_nclx, heif_nclx_color_profile_free>>;

// The tone curve of a CICP transfer characteristic, as an ICC parametric curve; null for the
// ones no such curve describes (PQ, HLG, logarithmic, unspecified).
cmsToneCurve* TransferCurve(heif_transfer_characteristics transfer)
{
    switch (transfer) {
    case heif_transfer_characteristic_IEC_61966_2_1: {  // sRGB
        const cmsFloat64Number srgb[] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        return cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit: {
        const cmsFloat64Number bt709[] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
        return cmsBuildParametricToneCurve(nullptr, 4, bt709);
    }
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
        return cmsBuildGamma(nullptr, 2.2);
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
        return cmsBuildGamma(nullptr, 2.8);
    case heif_transfer_characteristic_linear:
        return cmsBuildGamma(nullptr, 1.0);
    default:
        return nullptr;
    }
}

// The ICC profile that CICP colour describes: its primaries and white point, which libheif
// works out from the code, and its transfer curve. Empty when either is not one we can write.
std::vector<unsigned char> ProfileOfNclx(const heif_color_profile_nclx& nclx)
{
    if (nclx.color_primaries == heif_color_primaries_unspecified || nclx.color_primary_white_y <= 0.0f) {
        return {};
    }
    cmsToneCurve* curve = TransferCurve(nclx.transfer_characteristics);
    if (curve == nullptr) {
        return {};
    }
    const cmsCIExyY white{nclx.color_primary_white_x, nclx.color_primary_white_y, 1.0};
    const cmsCIExyYTRIPLE primaries{{nclx.color_primary_red_x, nclx.color_primary_red_y, 1.0},
                                    {nclx.color_primary_green_x, nclx.color_primary_green_y, 1.0},
                                    {nclx.color_primary_blue_x, nclx.color_primary_blue_y, 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    std::vector<unsigned char> bytes;
    if (profile == nullptr) {
        return bytes;
    }
    const char* name = nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5   ? "sRGB"
                       : nclx.color_primaries == heif_color_primaries_SMPTE_EG_432_1 ? "Display P3"
                                                                                     : "RGB";
    if (cmsMLU* description = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(description, "en", "US", name);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
            bytes.clear();
        }
    }
    cmsCloseProfile(profile);
    return bytes;
}

// The file's own ICC profile, else the one its CICP colour describes.
std::vector<unsigned char> ProfileOf(const heif_image_handle* handle)
{
    std::vector<unsigned char> bytes(heif_image_handle_get_raw_color_profile_size(handle));
    if (!bytes.empty()) {
        if (heif_image_handle_get_raw_color_profile(handle, bytes.data()).code == heif_error_Ok) {
            return bytes;
        }
        bytes.clear();
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || nclx == nullptr) {
        return bytes;
    }
    const Nclx owned(nclx);
    return ProfileOfNclx(*owned);
}

// Interleaved RGB at `bits` a sample, 8 or stored in 16 (little-endian, as on every machine this
// builds for), into BGR with 8 bits: a deeper sample is scaled by its own range, rounded.
cv::Mat EightBitBgr(const heif_image* image, int bits)
{
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    if (plane == nullptr || width <= 0 || height <= 0 || bits < 8 || bits > 16) {
        return cv::Mat();
    }
    cv::Mat bgr(height, width, CV_8UC3);
    const std::uint32_t top = (std::uint32_t{1} << bits) - 1;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* out = bgr.ptr<std::uint8_t>(y);
        if (bits == 8) {
            for (int x = 0; x < width; ++x, row += 3, out += 3) {
                out[0] = row[2];
                out[1] = row[1];
                out[2] = row[0];
            }
            continue;
        }
        const auto* samples = reinterpret_cast<const std::uint16_t*>(row);
        for (int x = 0; x < width; ++x, samples += 3, out += 3) {
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t value = std::min<std::uint32_t>(samples[2 - c], top);
                out[c] = static_cast<std::uint8_t>((value * 510 + top) / (2 * top));
            }
        }
    }
    return bgr;
}

// dav1d, libheif's first choice for AV1, starts a thread per core and offers no way to say
// otherwise here; aom's decoder runs on the calling thread. libheif takes the name for AV1
// only, and its own choice for HEVC. Null where there is no aom decoder.
const char* SingleThreadedDecoder()
{
    const heif_decoder_descriptor* decoders[16];
    const int count = heif_get_decoder_descriptors(heif_compression_AV1, decoders, 16);
    for (int k = 0; k < count; ++k) {
        if (std::strcmp(heif_decoder_descriptor_get_id_name(decoders[k]), "aom") == 0) {
            return "aom";
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

// The primary image, with the file's own transforms (rotation, mirroring, crop) applied and
// its alpha dropped; `maxSide` bounds every image libheif decodes for it. False when libheif
// refuses the file or fails to decode it.
__attribute__((visibility("default"))) bool
VitralisReadHeif(const char* fileName, int maxSide, cv::Mat* image, std::vector<unsigned char>* profile)
{
    try {
        const Context context(heif_context_alloc());
        if (!context) {
            return false;
        }
        // Tiles decoded on the calling thread: the child's address-space limit has no room for
        // the stacks and heaps of worker threads.
        heif_context_set_max_decoding_threads(context.get(), 0);
        heif_context_set_maximum_image_size_limit(context.get(), maxSide);
        if (heif_context_read_from_file(context.get(), fileName, nullptr).code != heif_error_Ok) {
            return false;
        }
        heif_image_handle* primary = nullptr;
        if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok) {
            return false;
        }
        const Handle handle(primary);
        const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
        const Options options(heif_decoding_options_alloc());
        if (!options) {
            return false;
        }
        options->ignore_transformations = 0;
        options->decoder_id = SingleThreadedDecoder();
        options->strict_decoding = 1;
        // libde265 decodes on one worker thread of its own: one heap for all threads keeps it from
        // reserving an arena of 64 MiB of address space against the child's limit.
        mallopt(M_ARENA_MAX, 1);
        heif_image* decoded = nullptr;
        const heif_chroma chroma = bits > 8 ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB;
        if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, chroma, options.get()).code !=
            heif_error_Ok) {
            return false;
        }
        const Image owned(decoded);
        *image = EightBitBgr(owned.get(),
                             heif_image_get_bits_per_pixel_range(owned.get(), heif_channel_interleaved));
        *profile = ProfileOf(handle.get());
        return !image->empty();
    } catch (...) {
        return false;  // no exception crosses the C entry point
    }
}
}
