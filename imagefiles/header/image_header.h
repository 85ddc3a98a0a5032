// What an image file declares about itself, read from its headers without decoding it.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace vitralis {

struct ImageHeader {
    enum class Format {
        Unknown,
        Png,
        Jpeg,
        Bmp,
        WebP,
        Pnm,
        Pfm,
        SunRaster,
        Gif,
        Tiff,
        Hdr,
        Exr,
        Jpeg2000,
        Heif
    };
    // Damaged: the header itself cannot be read the way the decoder reads it, or what it
    // declares cannot be stored in any file.
    enum class Completeness { Unknown, Complete, Truncated, Damaged };

    Format format = Format::Unknown;
    // The declared size, 0 by 0 when the format is unknown or the header is cut short.
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Truncated when the file ends before the data its headers announce: a PNG without its
    // end chunk, a GIF whose first frame is cut short, a JPEG cut before its frame header, or a
    // file shorter than its declared length.
    Completeness completeness = Completeness::Unknown;
};

// Reads the file's signature and headers. Only GIF is read through its first frame (its coded
// data has no declared length); the others cost a few hundred bytes, read where the headers
// point (PNG chunks, JPEG segments up to the frame header, a TIFF directory, OpenEXR
// attributes, JPEG 2000 boxes, the HEIF/AVIF meta box). A GIF's size is that of the picture its first frame
// is drawn on: the logical screen, grown to hold the frame where the frame reaches past it. JPEG, TIFF,
// Radiance HDR, OpenEXR and JPEG 2000 give their size only; their completeness stays Unknown,
// as only their decoders can tell a whole file from a cut one.
ImageHeader ReadImageHeader(const std::string& fileName);
ImageHeader ReadImageHeader(std::istream& in);

}  // namespace vitralis
