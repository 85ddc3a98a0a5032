/*
 * Turns one strip's samples, already through the predictor, into a zlib stream with igzip, and
 * keeps every strip within TiffStripBound by rewriting it as stored blocks when deflating comes
 * out larger. That bound is what TiffNeedsBigTiff sums. SetTiffTags sets the tags that the raw
 * strips have to match. Failures, thrown ones included, come back as false or nullopt.
 */
#include "imagefiles/writers/tiff_strip_encoder.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <isa-l/igzip_lib.h>
#include <tiffio.h>

#include "imagefiles/writers/igzip_deflate.h"

namespace vitralis {

namespace {

// igzip's level 1, as PNG's: about zlib level 1's size in a fraction of its time.
constexpr int kDeflateLevel = 1;
constexpr std::uint64_t kStoredBlockBytes = 65535;
constexpr std::uint64_t kStoredBlockHeaderBytes = 5;  // the block's type, its length and that inverted
constexpr std::uint64_t kZlibWrapperBytes = 2 + 4;    // the header and the Adler-32

// The rows as zlib's stored blocks: a bound that holds whatever the data.
std::size_t StoreStrip(const unsigned char* samples, std::size_t bytes, std::vector<unsigned char>& out)
{
    // out never shrinks and is grown to the bound first, so the raw writes below stay inside it;
    // for 150000 bytes that is 6 + 3 × 5 + 150000 = 150021.
    out.resize(std::max<std::size_t>(out.size(), TiffStripBound(bytes)));
    unsigned char* at = out.data();
    *at++ = 0x78;  // deflate, 32 KiB window
    *at++ = 0x01;  // no dictionary, the fastest level; the header's check
    std::size_t done = 0;
    // A do-while, so an empty strip still gets one final empty block, as TiffStripBound counts.
    do {
        const auto block =
            static_cast<std::uint16_t>(std::min<std::uint64_t>(bytes - done, kStoredBlockBytes));
        // The block's first header byte is 1 only on the last block: the final flag, with the
        // stored type.
        const bool last = done + block == bytes;
        *at++ = last ? 1 : 0;
        *at++ = static_cast<unsigned char>(block);
        *at++ = static_cast<unsigned char>(block >> 8);
        *at++ = static_cast<unsigned char>(~block);
        *at++ = static_cast<unsigned char>(~block >> 8);
        std::memcpy(at, samples + done, block);
        at += block;
        done += block;
    } while (done < bytes);
    // The Adler-32 of the samples, seeded with 1, follows the blocks, most significant byte first.
    const std::uint32_t adler = isal_adler32(1, samples, bytes);
    for (const int shift : {24, 16, 8, 0}) {
        *at++ = static_cast<unsigned char>(adler >> shift);
    }
    // The length made, which can be less than out.size() when out was larger already.
    return static_cast<std::size_t>(at - out.data());
}

}  // namespace

bool SetTiffTags(tiff* file, int width, int height, int channels, int rowsPerStrip)
{
    return TIFFSetField(file, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) == 1 &&
           TIFFSetField(file, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) == 1 &&
           TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
           TIFFSetField(file, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) == 1 &&
           TIFFSetField(file, TIFFTAG_PHOTOMETRIC, channels > 1 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) ==
               1 &&
           TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, channels) == 1 &&
           TIFFSetField(file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
           TIFFSetField(file, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1 &&
           TIFFSetField(file, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1 &&
           TIFFSetField(file, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
}

std::uint64_t TiffStripBound(std::uint64_t bytes)
{
    // Rounded up, and at least one block for zero bytes.
    const std::uint64_t blocks =
        std::max<std::uint64_t>(1, (bytes + kStoredBlockBytes - 1) / kStoredBlockBytes);
    return kZlibWrapperBytes + blocks * kStoredBlockHeaderBytes + bytes;
}

std::optional<std::size_t> CompressTiffStrip(const unsigned char* samples, std::size_t bytes,
                                             std::vector<unsigned char>& out)
{
    try {
        const std::optional<std::size_t> made =
            IgzipDeflate(samples, bytes, nullptr, 0, kDeflateLevel, DeflateEnd::Zlib, out);
        // Output above the bound, as with samples that do not compress, is dropped for the stored
        // form.
        if (made && *made <= TiffStripBound(bytes)) {
            return made;
        }
        if (!made) {
            return std::nullopt;
        }
        return StoreStrip(samples, bytes, out);
    } catch (const std::exception&) {
        return std::nullopt;  // no memory
    }
}

}  // namespace vitralis
