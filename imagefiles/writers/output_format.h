// The formats a result can be saved in, as a file name's extension names them.
#pragma once

#include <string>

namespace vitralis {

enum class OutputFormat {
    Bmp,        // .bmp, .dib
    Jpeg,       // .jpg, .jpeg, .jpe
    Png,        // .png
    Tiff,       // .tif, .tiff
    WebP,       // .webp
    Jpeg2000,   // .jp2
    Exr,        // .exr: floats only
    Pfm,        // .pfm: floats only
    Pgm,        // .pgm: grey only
    Pbm,        // .pbm: black and white only
    Ppm,        // .ppm, .pnm
    SunRaster,  // .sr, .ras
    Hdr,        // .hdr, .pic: Radiance
    Other,      // any other extension, or none: the image library decides
};

// The format that `extension` (".png", ".JPG", ...; the dot included) names, case aside.
OutputFormat OutputFormatOf(const std::string& extension);

// The format that the file name's extension names.
OutputFormat OutputFormatOfFile(const std::string& fileName);

// Whether our writers take the format band by band while a run draws it; the others are
// encoded whole by the image library after the last patch.
bool IsStreamed(OutputFormat format);

}  // namespace vitralis
