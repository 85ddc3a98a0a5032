// Strips compressed into memory with the bytes libtiff's LZW codec and horizontal predictor
// would make, so that several can be made at once on different threads and written raw, in
// order, into the one file.
#pragma once

#include <cstdint>
#include <vector>

struct tiff;

namespace vitralis {

// The tags of every TIFF we write, as cv::imwrite sets them: LZW with the horizontal
// predictor, 8-bit RGB(A) or grey, one plane, `rowsPerStrip` rows a strip. True when all took.
bool SetTiffTags(tiff* file, int width, int height, int channels, int rowsPerStrip);

class TiffStripEncoder {
public:
    TiffStripEncoder(int width, int channels, int rowsPerStrip);

    // `rows` rows of TIFF's samples, one after the other, as strips of rowsPerStrip rows (the
    // last may be shorter); the predictor overwrites them. Replaces what the call before made.
    bool Encode(unsigned char* samples, int rows);

    std::size_t strips() const { return sizes_.size(); }
    unsigned char* strip(std::size_t i) { return file_.data() + offsets_[i]; }
    std::size_t stripBytes(std::size_t i) const { return sizes_[i]; }

private:
    int width_;
    int channels_;
    int rowsPerStrip_;
    std::vector<unsigned char> file_;  // the strips, one after the other
    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint64_t> sizes_;
};

}  // namespace vitralis
