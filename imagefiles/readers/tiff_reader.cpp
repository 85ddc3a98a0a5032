#include "imagefiles/readers/tiff_reader.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <tiffio.h>

namespace vitralis {

namespace {

constexpr std::uint32_t kMaxSide = std::uint32_t{1} << 20;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;
// The library reads a strip or tile through a buffer below this many bytes, scanline by
// scanline at 95 % of it and more.
constexpr std::uint64_t kMaxTileBytes = std::uint64_t{1} << 30;
constexpr std::uint32_t kMaxTileSide = std::uint32_t{1} << 24;
// A tile may be larger than a small picture, but not by more than this many pixels.
constexpr std::uint64_t kSmallTilePixels = std::uint64_t{1} << 20;

// Whether libtiff said the pixels did not decode, and its words for the first error.
struct Messages {
    bool error = false;
    std::string words;
    std::string fileName;  // which libtiff gives as the module of some messages: left out

    void Note(const char* library, const char* module, const char* format, va_list arguments)
    {
        error = true;
        if (!words.empty()) {
            return;
        }
        std::array<char, 256> text{};
        std::vsnprintf(text.data(), text.size(), format, arguments);
        words = std::string(library) + ": ";
        if (module != nullptr && module != fileName) {
            words += std::string(module) + ": ";
        }
        words += text.data();
    }
    void Forget()
    {
        error = false;
        words.clear();
    }
};

int OnError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    static_cast<Messages*>(user)->Note("libtiff", module, format, arguments);
    return 1;
}

// libjpeg only warns when a strip's data runs out, and fills the rest with grey.
int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    if (module != nullptr && std::strcmp(module, "JPEGLib") == 0) {
        va_list again;
        va_copy(again, arguments);
        std::array<char, 256> text{};
        std::vsnprintf(text.data(), text.size(), format, arguments);
        const std::string said = text.data();
        if (said == "Premature end of JPEG file" ||
            said.rfind("Corrupt JPEG data: premature end of data segment", 0) == 0) {
            static_cast<Messages*>(user)->Note("libjpeg", nullptr, format, again);
        }
        va_end(again);
    }
    return 1;
}

class Tiff {
public:
    Tiff(const std::string& name, Messages& messages)
    {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr) {
            return;
        }
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &messages);
        tiff_ = TIFFOpenExt(name.c_str(), "r", options);
        TIFFOpenOptionsFree(options);
    }
    ~Tiff()
    {
        if (tiff_ != nullptr) {
            TIFFClose(tiff_);
        }
    }
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;
    TIFF* get() const { return tiff_; }

private:
    TIFF* tiff_ = nullptr;
};

bool HasTiffSignature(const std::string& fileName)
{
    std::array<char, 4> start{};
    std::ifstream in(fileName, std::ios::binary);
    if (!in.read(start.data(), start.size())) {
        return false;
    }
    return std::memcmp(start.data(), "II*\0", 4) == 0 || std::memcmp(start.data(), "MM\0*", 4) == 0 ||
           std::memcmp(start.data(), "II+\0", 4) == 0 || std::memcmp(start.data(), "MM\0+", 4) == 0;
}

bool PhotometricTaken(std::uint16_t photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_SEPARATED:
        return true;
    default:
        return false;
    }
}

enum class Taken { Yes, No, Refused };

// Whether the library's colour read of this page goes through the RGBA interface the way
// ours does: the sample kinds it reads that way and sizes it takes.
Taken ReadLikeTheLibrary(TIFF* tiff, std::uint16_t photometric, std::uint32_t width, std::uint32_t height)
{
    const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    std::uint16_t bits = 1;
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    std::uint16_t samples = grey ? 1 : 3;
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation);
    if (bits > 8 && (photometric > PHOTOMETRIC_RGB || (samples != 1 && samples != 3 && samples != 4))) {
        bits = 8;  // as the library counts them
    }
    if (samples < 1 || samples > 4 || format != SAMPLEFORMAT_UINT || orientation != ORIENTATION_TOPLEFT ||
        !PhotometricTaken(photometric) || bits == 32 || bits == 64) {
        return Taken::No;
    }
    if (width > kMaxSide || height > kMaxSide || std::uint64_t{width} * height > kMaxPixels) {
        return Taken::No;
    }
    // The library refuses other sample sizes outright; 10, 12 and 14 bits go to the RGBA
    // interface, which refuses them in turn.
    const bool known = bits == 1 || bits == 8 || bits == 10 || bits == 12 || bits == 14 || bits == 16;
    return known ? Taken::Yes : Taken::Refused;
}

// The rows and columns the library reads at a time: a tile, or a strip as wide as the page.
bool TileSize(TIFF* tiff, std::uint32_t width, std::uint32_t height, std::uint32_t& tileWidth,
              std::uint32_t& tileHeight)
{
    tileWidth = width;
    tileHeight = 0;
    const bool tiled = TIFFIsTiled(tiff) != 0;
    if (tiled) {
        if (TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) == 0 ||
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight) == 0) {
            return false;
        }
    } else {
        TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &tileHeight);
    }
    if (tileWidth == 0) {
        tileWidth = width;
    }
    if (tileHeight == 0 || (!tiled && tileHeight == UINT32_MAX)) {
        tileHeight = height;
    }
    if (tileWidth > kMaxTileSide || tileHeight > kMaxTileSide ||
        std::uint64_t{tileWidth} * tileHeight * 4 >= kMaxTileBytes * 95 / 100) {
        return false;
    }
    if (!tiled) {
        tileHeight = std::min(tileHeight, height);
    }
    return std::uint64_t{tileWidth} * tileHeight <=
           std::max(kSmallTilePixels, 4 * std::uint64_t{width} * height);
}

// The RGBA raster holds a tile's rows bottom-up; rows past the page's end come first.
void PutTile(const std::vector<std::uint32_t>& raster, std::uint32_t tileWidth, std::uint32_t tileHeight,
             std::uint32_t x, std::uint32_t y, cv::Mat& image)
{
    const std::uint32_t columns =
        std::min<std::uint32_t>(tileWidth, static_cast<std::uint32_t>(image.cols) - x);
    const std::uint32_t rows =
        std::min<std::uint32_t>(tileHeight, static_cast<std::uint32_t>(image.rows) - y);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint32_t* source = raster.data() + std::size_t{tileHeight - 1 - r} * tileWidth;
        unsigned char* bgr = image.ptr<unsigned char>(static_cast<int>(y + r)) + std::size_t{x} * 3;
        for (std::uint32_t c = 0; c < columns; ++c, bgr += 3) {
            bgr[0] = static_cast<unsigned char>(TIFFGetB(source[c]));
            bgr[1] = static_cast<unsigned char>(TIFFGetG(source[c]));
            bgr[2] = static_cast<unsigned char>(TIFFGetR(source[c]));
        }
    }
}

// The first page, with what libtiff said of it in `messages`.
std::optional<cv::Mat> ReadFirstPage(const std::string& fileName, Messages& messages)
{
    const Tiff tiff(fileName, messages);
    TIFF* const t = tiff.get();
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t photometric = 0;
    if (t == nullptr || TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) == 0 ||
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) == 0 ||
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) == 0 || width == 0 || height == 0) {
        return cv::Mat();
    }
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    const Taken taken = ReadLikeTheLibrary(t, photometric, width, height);
    if (taken == Taken::Refused) {
        return cv::Mat();
    }
    if (taken == Taken::No || !TileSize(t, width, height, tileWidth, tileHeight)) {
        return std::nullopt;
    }
    std::array<char, 1024> reason{};
    if (TIFFRGBAImageOK(t, reason.data()) == 0) {
        messages.words = std::string("libtiff: ") + reason.data();
        return cv::Mat();
    }
    // Complaints about the directory were the library's to ignore too; from here they mean
    // pixels that did not decode.
    messages.Forget();
    cv::Mat image;
    std::vector<std::uint32_t> raster;
    try {
        image.create(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
        raster.resize(std::size_t{tileWidth} * tileHeight);
    } catch (const std::exception&) {
        return cv::Mat();
    }
    const bool tiled = TIFFIsTiled(t) != 0;
    for (std::uint32_t y = 0; y < height; y += tileHeight) {
        for (std::uint32_t x = 0; x < width; x += tileWidth) {
            const int read = tiled ? TIFFReadRGBATileExt(t, x, y, raster.data(), 1)
                                   : TIFFReadRGBAStripExt(t, y, raster.data(), 1);
            if (read == 0 || messages.error) {
                return cv::Mat();
            }
            // A strip's raster holds only the rows it has.
            const std::uint32_t rows = tiled ? tileHeight : std::min(tileHeight, height - y);
            PutTile(raster, tileWidth, rows, x, y, image);
        }
    }
    return image;
}

}  // namespace

std::optional<cv::Mat> ReadTiffFile(const std::string& fileName, FailureCause* cause)
{
    if (!HasTiffSignature(fileName)) {
        return std::nullopt;
    }
    Messages messages;
    messages.fileName = fileName;
    std::optional<cv::Mat> image = ReadFirstPage(fileName, messages);
    if (image && image->empty() && cause != nullptr) {
        cause->library = messages.words;
    }
    return image;
}

}  // namespace vitralis
