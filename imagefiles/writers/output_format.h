// The one table of output formats: what each format a result can be saved in is. A file name's
// extension finds its row once; the row is then passed on, never the extension.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "imagefiles/writers/band_writer.h"

namespace vitralis {

enum class FormatKind {
    Streamed,  // our band writer takes the result band by band while the run draws it
    OnePiece,  // the image library encodes the whole result after the last patch
    Tiled,     // written in pieces from the run's plan (a page, a tile pyramid): it never holds
               // the whole result, so the one-piece memory check does not count it
};

// How the result's 8-bit BGR pixels are turned into what the format holds, as cv::imwrite's
// callers have always turned them.
enum class PixelConversion {
    None,
    UnitFloats,     // 32-bit floats from 0 to 1 (OpenEXR, PFM): their readers expect that range
    Grey,           // one channel (PGM)
    BlackAndWhite,  // grey, thresholded at 127 (PBM)
};

// What saving in one piece takes at its peak beside the result: the converted picture, the
// encoder's state and the encoded file (bench/README.md, "What a save in one piece needs
// beside the result"). The costliest measured figures are the default.
struct EncoderMemory {
    double bytesPerPixel = 29.0;
    std::uint64_t fixedBytes = std::uint64_t{25} << 20;
    // Tiled formats written from the bands: what their writer holds for each column of the
    // result, whatever its height.
    std::uint64_t bytesPerColumn = 0;
};

// The sizes past which the format's encoder refuses the picture, or writes a file that is not
// what it says. Zero: no such limit.
struct FormatLimits {
    std::int64_t minSide = 0;
    std::int64_t maxSide = 0;
    // What a 32-bit size field, or a 32-bit count of the image library's in-memory encoder,
    // holds; compared with the format's countedBytes.
    std::uint64_t maxCountedBytes = 0;
    std::int64_t maxPixels = 0;
};

using BytesOfImage = std::uint64_t (*)(std::int64_t width, std::int64_t height, int channels);
// A writer for a width x height image of `channels` 8-bit channels into the empty file `fd`;
// null when the format cannot take that many channels.
using MakeWriter = std::unique_ptr<BandWriter> (*)(int fd, int width, int height, int channels,
                                                   const WriterOptions& options);

// What a Tiled format is written from.
enum class TiledLayout {
    None,     // not a Tiled format
    Page,     // the tile and the offsets, after the run
    Pyramid,  // the bands, as the run draws them
};

struct OutputFormat {
    const char* name;  // as the messages name it: "BMP", "JPEG 2000"; empty for an unknown one
    // Lower case, the dot included; the first is the one the image library is asked with.
    std::array<const char*, 3> extensions;
    FormatKind kind;
    PixelConversion conversion;
    FormatLimits limits;
    EncoderMemory encoderMemory;  // OnePiece formats only
    BytesOfImage countedBytes;    // where limits.maxCountedBytes is set
    // The exact size of the file our writer leaves, where the layout fixes it (uncompressed
    // streamed formats), so that a disk without room is told before the run; else null.
    BytesOfImage fileBytes;
    MakeWriter makeWriter;  // Streamed formats only
    bool holdsResolution;   // a print resolution (EmbeddedMetadata::dotsPerInch)
    bool holdsProfile;      // an ICC colour profile (EmbeddedMetadata::iccProfile)
    TiledLayout tiled = TiledLayout::None;

    // The extension the image library is asked with; empty for an unknown format.
    std::string LibraryExtension() const { return extensions[0] != nullptr ? extensions[0] : ""; }
};

// The row of the format `extension` (".png", ".JPG", ...; the dot included) names, case
// aside; an unknown extension, or none, gets a row of its own with no writer behind it.
const OutputFormat& OutputFormatOf(const std::string& extension);

// The row of the format the file name's extension names.
const OutputFormat& OutputFormatOfFile(const std::string& fileName);

}  // namespace vitralis
