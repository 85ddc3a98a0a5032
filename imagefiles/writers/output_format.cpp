#include "imagefiles/writers/output_format.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>

#include "imagefiles/writers/bmp_band_writer.h"
#include "imagefiles/writers/jpeg_band_writer.h"
#include "imagefiles/writers/netpbm_band_writer.h"
#include "imagefiles/writers/pfm_band_writer.h"
#include "imagefiles/writers/png_band_writer.h"
#include "imagefiles/writers/tiff_band_writer.h"

namespace vitralis {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// The image library's in-memory encoders count the file they reserve, 256 bytes beyond the
// pixels and rounded up to 256, in a 32-bit int: past it they fail after the whole run.
constexpr std::uint64_t kInMemoryEncoderMaxBytes = INT_MAX - 2 * 256;

std::uint64_t Pixels(std::int64_t width, std::int64_t height)
{
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

// Sun raster's 32-bit length field counts its rows, padded to an even number of bytes.
std::uint64_t SunRasterLength(std::int64_t width, std::int64_t height, int channels)
{
    return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(channels) + 1) / 2 * 2 *
           static_cast<std::uint64_t>(height);
}

// What the PAM encoder reserves: its rows and 256 bytes for the header.
std::uint64_t PamReserved(std::int64_t width, std::int64_t height, int channels)
{
    return 256 + Pixels(width, height) * static_cast<std::uint64_t>(channels);
}

template <PixelConversion conversion>
std::uint64_t NetpbmBytes(std::int64_t width, std::int64_t height, int channels)
{
    return NetpbmBandWriter::FileSize(conversion, width, height, channels);
}

template <PixelConversion conversion>
std::unique_ptr<BandWriter> MakeNetpbm(int fd, int width, int height, int channels, const WriterOptions&)
{
    if (!NetpbmBandWriter::Holds(conversion, channels)) {
        return nullptr;
    }
    return std::make_unique<NetpbmBandWriter>(fd, width, height, channels, conversion);
}

std::unique_ptr<BandWriter> MakePfm(int fd, int width, int height, int channels, const WriterOptions&)
{
    if (!PfmBandWriter::Holds(channels)) {
        return nullptr;
    }
    return std::make_unique<PfmBandWriter>(fd, width, height, channels);
}

std::unique_ptr<BandWriter> MakeBmp(int fd, int width, int height, int channels, const WriterOptions& options)
{
    return std::make_unique<BmpBandWriter>(fd, width, height, channels, options.metadata);
}

std::unique_ptr<BandWriter> MakeJpeg(int fd, int width, int height, int channels,
                                     const WriterOptions& options)
{
    return std::make_unique<JpegBandWriter>(fd, width, height, channels, options.threads, options.metadata);
}

std::unique_ptr<BandWriter> MakePng(int fd, int width, int height, int channels, const WriterOptions& options)
{
    return std::make_unique<PngBandWriter>(fd, width, height, channels, options.threads,
                                           PngBandWriter::kDefaultLevel, options.metadata);
}

std::unique_ptr<BandWriter> MakeTiff(int fd, int width, int height, int channels,
                                     const WriterOptions& options)
{
    return std::make_unique<TiffBandWriter>(fd, width, height, channels, options.threads, options.metadata);
}

using K = FormatKind;
using C = PixelConversion;

// Limits: JPEG's encoder refuses sides past 65 500 px and WebP's past 16 383; JPEG 2000's
// splits a picture into more resolution levels than a side under 32 px allows. BMP's and Sun
// raster's 32-bit size fields cannot describe more than 4 GiB: their encoders would write a
// corrupt file and report success. Radiance HDR stores rows over 32 767 px flat, counting
// the pixels in a 32-bit int, which wraps past 2^31 - 1 pixels into a short file; that many
// pixels take over 30 GiB to encode, so the count is capped whatever the width.
// The memory figures were measured per format by bench/encode_memory_bench (bench/README.md):
// bytes a pixel rounded up to the next quarter byte, and the fixed part that puts every
// measured size under the line. Streamed formats need a band, which every run counts.
// clang-format off
// name, extensions, kind, conversion, limits {min side, max side, max counted bytes, max pixels},
// encoder memory, counted bytes, file bytes, writer, holds a resolution, holds a profile.
const OutputFormat kFormats[] = {
    {"BMP", {".bmp", ".dib"}, K::Streamed, C::None, {0, 0, 0xFFFFFFFFULL, 0}, {0, 0},
     BmpFileSize, BmpFileSize, MakeBmp, true, false},
    {"JPEG", {".jpg", ".jpeg", ".jpe"}, K::Streamed, C::None, {0, 65500, 0, 0}, {0, 0},
     nullptr, nullptr, MakeJpeg, true, true},
    {"PNG", {".png"}, K::Streamed, C::None, {}, {0, 0},
     nullptr, nullptr, MakePng, true, true},
    {"TIFF", {".tif", ".tiff"}, K::Streamed, C::None, {}, {0, 0},
     nullptr, nullptr, MakeTiff, true, true},
    {"PPM", {".ppm", ".pnm"}, K::Streamed, C::None, {}, {0, 0},
     nullptr, NetpbmBytes<C::None>, MakeNetpbm<C::None>, false, false},
    {"PGM", {".pgm"}, K::Streamed, C::Grey, {}, {0, 0},
     nullptr, NetpbmBytes<C::Grey>, MakeNetpbm<C::Grey>, false, false},
    {"PBM", {".pbm"}, K::Streamed, C::BlackAndWhite, {}, {0, 0},
     nullptr, NetpbmBytes<C::BlackAndWhite>, MakeNetpbm<C::BlackAndWhite>, false, false},
    {"PFM", {".pfm"}, K::Streamed, C::UnitFloats, {}, {0, 0},
     nullptr, PfmBandWriter::FileSize, MakePfm, false, false},
    {"WebP", {".webp"}, K::OnePiece, C::None, {0, 16383, 0, 0}, {29.0, 25 * kMiB},
     nullptr, nullptr, nullptr, false, true},
    {"JPEG 2000", {".jp2"}, K::OnePiece, C::None, {32, 0, 0, 0}, {21.5, 6 * kMiB},
     nullptr, nullptr, nullptr, false, false},
    {"OpenEXR", {".exr"}, K::OnePiece, C::UnitFloats, {}, {14.75, 16 * kMiB},
     nullptr, nullptr, nullptr, false, false},
    {"Sun raster", {".sr", ".ras"}, K::OnePiece, C::None, {0, 0, 0xFFFFFFFFULL, 0}, {3.25, 1 * kMiB},
     SunRasterLength, nullptr, nullptr, false, false},
    {"PAM", {".pam"}, K::OnePiece, C::None, {0, 0, kInMemoryEncoderMaxBytes, 0}, {3.25, 1 * kMiB},
     PamReserved, nullptr, nullptr, false, false},
    {"Radiance HDR", {".hdr", ".pic"}, K::OnePiece, C::None, {0, 0, 0, INT_MAX}, {15.25, 1 * kMiB},
     nullptr, nullptr, nullptr, false, false},
    // A page that renders every view in the browser from the tile and the offsets, written
    // after the run from those alone.
    {"HTML", {".html", ".htm"}, K::Tiled, C::None, {}, {0, 0},
     nullptr, nullptr, nullptr, false, true, TiledLayout::Page},
    // A Deep Zoom pyramid of JPEG tiles written as the bands come: each level keeps a row of
    // tiles with their overlap (256 rows of 3 bytes), and the levels below add up to as much.
    {"Deep Zoom", {".dzi"}, K::Tiled, C::None, {}, {0, 0, 2 * 257 * 3},
     nullptr, nullptr, nullptr, false, false, TiledLayout::Pyramid},
};
// clang-format on

// Any other extension, or none: no writer; should the library take it, its costliest figures.
const OutputFormat kUnknown{"", {}, K::OnePiece, C::None, {}, {}, nullptr, nullptr, nullptr, false, false};

}  // namespace

const OutputFormat& OutputFormatOf(const std::string& extension)
{
    std::string name = extension;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const OutputFormat& format : kFormats) {
        for (const char* known : format.extensions) {
            if (known != nullptr && name == known) {
                return format;
            }
        }
    }
    return kUnknown;
}

const OutputFormat& OutputFormatOfFile(const std::string& fileName)
{
    return OutputFormatOf(std::filesystem::path(fileName).extension().string());
}

}  // namespace vitralis
