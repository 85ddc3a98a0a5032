/*
 * Helpers that the format readers share. One is a read at a position that is checked against the
 * file's size. The others are size checks whose sums and products saturate at kUnstorable instead
 * of overflowing, so a size no file could reach still compares as larger than the file.
 */
#include "imagefiles/header/header_reading.h"

namespace vitralis::header {

bool ReadAt(std::istream& in, std::int64_t fileSize, std::uint64_t position, unsigned char* out,
            std::size_t size)
{
    // This is written as a subtraction so that position plus size cannot wrap. For example,
    // position 10 and size 8 in a 16-byte file fail, because 8 is more than the 6 bytes left.
    if (position > static_cast<std::uint64_t>(fileSize) ||
        size > static_cast<std::uint64_t>(fileSize) - position) {
        return false;
    }
    // Clears any eof or fail state left by an earlier read, which would otherwise make this seek
    // and read fail.
    in.clear();
    in.seekg(static_cast<std::streamoff>(position));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size)));
}

void DeclareSize(ImageHeader& header, std::int64_t width, std::int64_t height)
{
    constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
    if (width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide) {
        header.width = width;
        header.height = height;
    }
}

ImageHeader::Completeness AtLeast(std::int64_t fileSize, std::int64_t declaredSize)
{
    return fileSize >= declaredSize ? ImageHeader::Completeness::Complete
                                    : ImageHeader::Completeness::Truncated;
}

std::int64_t SaturatingProduct(std::int64_t a, std::int64_t b)
{
    std::int64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kUnstorable : product;
}

std::int64_t SaturatingSum(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kUnstorable : sum;
}

}  // namespace vitralis::header
