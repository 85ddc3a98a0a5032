#include "imagefiles/readers/exif_orientation.h"

#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

namespace vitralis {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;

// The block with its byte order; every read is checked, and a read past the end is empty.
class ExifBlock {
public:
    // Anything but "II" (or a lone 'I') reads big-endian, as the parser reads it.
    ExifBlock(const unsigned char* data, std::size_t size)
        : data_(data), size_(size), littleEndian_(size > 0 && data[0] == 'I' && (size == 1 || data[1] == 'I'))
    {
    }

    std::optional<std::uint32_t> U16(std::size_t offset) const
    {
        if (offset + 1 >= size_) {
            return std::nullopt;
        }
        const std::uint32_t a = data_[offset];
        const std::uint32_t b = data_[offset + 1];
        return littleEndian_ ? a | b << 8 : a << 8 | b;
    }

    std::optional<std::uint32_t> U32(std::size_t offset) const
    {
        if (offset + 3 >= size_) {
            return std::nullopt;
        }
        const unsigned char* b = data_ + offset;
        return littleEndian_ ? std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                                   std::uint32_t{b[3]} << 24
                             : std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                   std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]};
    }

    std::size_t size() const { return size_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    bool littleEndian_;
};

// Whether the parser reads an entry of `tag` at `entry` without running off the block: what it
// reads depends on the tag, and tags it does not know cost nothing.
bool EntryReads(const ExifBlock& block, std::uint32_t tag, std::size_t entry)
{
    const auto rationals = [&](std::uint32_t count) {
        const auto at = block.U32(entry + 8);
        if (!at) {
            return false;
        }
        // The parser steps through them with 32-bit offsets.
        std::uint32_t offset = *at;
        for (std::uint32_t k = 0; k < count; ++k, offset += 8) {
            if (!block.U32(offset) || !block.U32(std::size_t{offset} + 4)) {
                return false;
            }
        }
        return true;
    };
    switch (tag) {
    case 0x010e:  // description, make, model, software, date, copyright
    case 0x010f:
    case 0x0110:
    case 0x0131:
    case 0x0132:
    case 0x8298: {
        const auto length = block.U32(entry + 4);
        if (!length) {
            return false;
        }
        // Short strings are read from offset 8 of the block itself, as the parser does.
        std::optional<std::uint32_t> at = std::uint32_t{8};
        if (*length > 4) {
            at = block.U32(entry + 8);
        }
        return at && *at <= block.size() && std::size_t{*at} + *length <= block.size();
    }
    case 0x011a:  // resolutions
    case 0x011b:
        return rationals(1);
    case 0x013e:  // white point
        return rationals(2);
    case 0x013f:  // primary chromaticities
    case 0x0214:  // reference black and white
        return rationals(6);
    case 0x0211:  // YCbCr coefficients
        return rationals(3);
    case 0x0128:  // resolution unit, YCbCr positioning, orientation
    case 0x0213:
    case kOrientationTag:
        return block.U16(entry + 8).has_value();
    default:
        return true;
    }
}

}  // namespace

int TiffExifOrientation(const unsigned char* data, std::size_t size)
{
    const ExifBlock block(data, size);
    const auto mark = block.U16(2);
    const auto directory = block.U32(4);
    if (!mark || *mark != 42 || !directory) {
        return 1;
    }
    const auto entries = block.U16(*directory);
    if (!entries) {
        return 1;
    }
    std::uint32_t entry = *directory + 2;
    for (std::uint32_t k = 0; k < *entries; ++k, entry += 12) {
        const auto tag = block.U16(entry);
        if (!tag || !EntryReads(block, *tag, entry)) {
            return 1;
        }
        if (*tag == kOrientationTag) {
            const std::uint32_t value = *block.U16(std::size_t{entry} + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

int ExifOrientation(const unsigned char* data, std::size_t size)
{
    // Six bytes, whatever they say, as the image library's loader skips them.
    constexpr std::size_t kTiff = 6;
    return size > kTiff ? TiffExifOrientation(data + kTiff, size - kTiff) : 1;
}

cv::Mat Oriented(const cv::Mat& image, int orientation)
{
    cv::Mat turned;
    switch (orientation) {
    case 2:
        cv::flip(image, turned, 1);
        return turned;
    case 3:
        cv::flip(image, turned, -1);
        return turned;
    case 4:
        cv::flip(image, turned, 0);
        return turned;
    case 5:
        cv::transpose(image, turned);
        return turned;
    case 6:
        cv::transpose(image, turned);
        cv::flip(turned, turned, 1);
        return turned;
    case 7:
        cv::transpose(image, turned);
        cv::flip(turned, turned, -1);
        return turned;
    case 8:
        cv::transpose(image, turned);
        cv::flip(turned, turned, 0);
        return turned;
    default:
        return image;
    }
}

}  // namespace vitralis
