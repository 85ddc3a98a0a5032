#include "imagefiles/writers/output_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <utility>

namespace vitralis {

namespace {

constexpr std::array<std::pair<const char*, OutputFormat>, 20> kExtensions{{
    {".bmp", OutputFormat::Bmp},      {".dib", OutputFormat::Bmp},      {".jpg", OutputFormat::Jpeg},
    {".jpeg", OutputFormat::Jpeg},    {".jpe", OutputFormat::Jpeg},     {".png", OutputFormat::Png},
    {".tif", OutputFormat::Tiff},     {".tiff", OutputFormat::Tiff},    {".webp", OutputFormat::WebP},
    {".jp2", OutputFormat::Jpeg2000}, {".exr", OutputFormat::Exr},      {".pfm", OutputFormat::Pfm},
    {".pgm", OutputFormat::Pgm},      {".pbm", OutputFormat::Pbm},      {".ppm", OutputFormat::Ppm},
    {".pnm", OutputFormat::Ppm},      {".sr", OutputFormat::SunRaster}, {".ras", OutputFormat::SunRaster},
    {".hdr", OutputFormat::Hdr},      {".pic", OutputFormat::Hdr},
}};

}  // namespace

OutputFormat OutputFormatOf(const std::string& extension)
{
    std::string name = extension;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, format] : kExtensions) {
        if (name == known) {
            return format;
        }
    }
    return OutputFormat::Other;
}

OutputFormat OutputFormatOfFile(const std::string& fileName)
{
    return OutputFormatOf(std::filesystem::path(fileName).extension().string());
}

bool IsStreamed(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Bmp:
    case OutputFormat::Jpeg:
    case OutputFormat::Png:
    case OutputFormat::Tiff:
        return true;
    case OutputFormat::WebP:
    case OutputFormat::Jpeg2000:
    case OutputFormat::Exr:
    case OutputFormat::Pfm:
    case OutputFormat::Pgm:
    case OutputFormat::Pbm:
    case OutputFormat::Ppm:
    case OutputFormat::SunRaster:
    case OutputFormat::Hdr:
    case OutputFormat::Other:
        break;
    }
    return false;
}

}  // namespace vitralis
