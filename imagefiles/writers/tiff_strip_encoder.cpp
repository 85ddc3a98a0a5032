#include "imagefiles/writers/tiff_strip_encoder.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <tiffio.h>

namespace vitralis {

bool SetTiffTags(tiff* file, int width, int height, int channels, int rowsPerStrip)
{
    return TIFFSetField(file, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) == 1 &&
           TIFFSetField(file, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) == 1 &&
           TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
           TIFFSetField(file, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1 &&
           TIFFSetField(file, TIFFTAG_PHOTOMETRIC, channels > 1 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) ==
               1 &&
           TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, channels) == 1 &&
           TIFFSetField(file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
           TIFFSetField(file, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1 &&
           TIFFSetField(file, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1 &&
           TIFFSetField(file, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
}

namespace {

// TIFF's LZW as libtiff writes it, code for code: 9- to 12-bit codes, most significant bit
// first, each width taken one code early; the table cleared when it is full, and when the
// ratio measured every 10 000 bytes stops improving. The table is a small open-addressed hash,
// so that it stays in the first-level cache where libtiff's does not.
class LzwEncoder {
public:
    explicit LzwEncoder(std::vector<unsigned char>& out) : out_(out) {}

    void EncodeStrip(const unsigned char* in, std::size_t size)
    {
        bits_ = kMinBits;
        maxCode_ = (1 << kMinBits) - 1;
        nextCode_ = kFirstCode;
        checkpoint_ = kCheckGap;
        ratio_ = 0;
        inCount_ = 0;
        outCount_ = 0;
        pending_ = 0;
        pendingBits_ = 0;
        std::fill(std::begin(table_), std::end(table_), kEmpty);
        if (size > 0) {
            Put(kClearCode);
            std::uint32_t prefix = in[0];
            inCount_ = 1;
            for (std::size_t i = 1; i < size; ++i) {
                const std::uint32_t c = in[i];
                ++inCount_;
                const std::uint32_t key = (c << 12) | prefix;
                std::uint32_t slot = Slot(key);
                for (;;) {
                    const std::uint32_t entry = table_[slot];
                    if (entry == kEmpty) {
                        break;
                    }
                    if (entry >> 12 == key) {
                        break;
                    }
                    slot = (slot + 1) & (kSlots - 1);
                }
                if (table_[slot] != kEmpty) {
                    prefix = table_[slot] & 0xFFF;
                    continue;
                }
                Put(prefix);
                prefix = c;
                table_[slot] = (key << 12) | static_cast<std::uint32_t>(nextCode_++);
                AfterNewCode();
            }
            Put(prefix);
            if (nextCode_ + 1 == kFullCode) {
                outCount_ = 0;
                Put(kClearCode);
                bits_ = kMinBits;
            } else if (nextCode_ + 1 > maxCode_) {
                ++bits_;
            }
        }
        Put(kEndCode);
        if (pendingBits_ > 0) {
            out_.push_back(static_cast<unsigned char>(pending_ << (8 - pendingBits_)));
        }
    }

private:
    static constexpr int kMinBits = 9;
    static constexpr int kClearCode = 256;
    static constexpr int kEndCode = 257;
    static constexpr int kFirstCode = 258;
    static constexpr int kFullCode = 4094;  // one below the largest 12-bit code
    static constexpr std::int64_t kCheckGap = 10000;
    static constexpr std::uint32_t kSlots = 8192;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;  // no entry: codes stay below 4094

    static std::uint32_t Slot(std::uint32_t key) { return (key * 2654435761u) >> 19; }

    void Put(std::uint32_t code)
    {
        pending_ = (pending_ << bits_) | code;
        pendingBits_ += bits_;
        while (pendingBits_ >= 8) {
            pendingBits_ -= 8;
            out_.push_back(static_cast<unsigned char>(pending_ >> pendingBits_));
        }
        outCount_ += bits_;
    }

    void Reset()
    {
        std::fill(std::begin(table_), std::end(table_), kEmpty);
        ratio_ = 0;
        inCount_ = 0;
        outCount_ = 0;
        nextCode_ = kFirstCode;
        Put(kClearCode);  // in the width the decoder expects it in
        bits_ = kMinBits;
        maxCode_ = (1 << kMinBits) - 1;
    }

    void AfterNewCode()
    {
        if (nextCode_ == kFullCode) {
            Reset();
        } else if (nextCode_ > maxCode_) {
            ++bits_;
            maxCode_ = (1 << bits_) - 1;
        } else if (inCount_ >= checkpoint_) {
            checkpoint_ = inCount_ + kCheckGap;
            std::int64_t ratio = 0;  // input over output, 24.8 fixed point
            if (inCount_ > 0x007FFFFF) {
                const std::int64_t out = outCount_ >> 8;
                ratio = out == 0 ? 0x7FFFFFFF : inCount_ / out;
            } else {
                ratio = (inCount_ << 8) / outCount_;
            }
            if (ratio <= ratio_) {
                Reset();
            } else {
                ratio_ = ratio;
            }
        }
    }

    std::vector<unsigned char>& out_;
    std::uint32_t table_[kSlots];
    int bits_ = kMinBits;
    int maxCode_ = 0;
    int nextCode_ = kFirstCode;
    std::int64_t checkpoint_ = 0;
    std::int64_t ratio_ = 0;
    std::int64_t inCount_ = 0;
    std::int64_t outCount_ = 0;
    std::uint64_t pending_ = 0;
    int pendingBits_ = 0;
};

// The horizontal predictor on 8-bit samples: each sample less the same sample of the pixel
// before it in the row.
void DifferenceRows(unsigned char* samples, int rows, std::size_t rowBytes, int channels)
{
    const auto stride = static_cast<std::size_t>(channels);
    for (int row = 0; row < rows; ++row) {
        unsigned char* line = samples + static_cast<std::size_t>(row) * rowBytes;
        for (std::size_t i = rowBytes; i-- > stride;) {
            line[i] = static_cast<unsigned char>(line[i] - line[i - stride]);
        }
    }
}

}  // namespace

TiffStripEncoder::TiffStripEncoder(int width, int channels, int rowsPerStrip)
    : width_(width), channels_(channels), rowsPerStrip_(rowsPerStrip)
{
}

bool TiffStripEncoder::Encode(unsigned char* samples, int rows)
{
    file_.clear();
    offsets_.clear();
    sizes_.clear();
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_);
    DifferenceRows(samples, rows, rowBytes, channels_);
    LzwEncoder encoder(file_);
    for (int first = 0; first < rows; first += rowsPerStrip_) {
        const int count = std::min(rowsPerStrip_, rows - first);
        offsets_.push_back(file_.size());
        encoder.EncodeStrip(samples + static_cast<std::size_t>(first) * rowBytes,
                            static_cast<std::size_t>(count) * rowBytes);
        sizes_.push_back(file_.size() - offsets_.back());
    }
    return true;
}

}  // namespace vitralis
