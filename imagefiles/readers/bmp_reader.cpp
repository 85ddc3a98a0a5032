/*
 * Decodes uncompressed BMPs into three-channel BGR images. ReadBmpFile checks the signature, then
 * picks ReadCoreHeader or ReadInfoHeader by header size; these fill a Layout with the sides,
 * depth, data offset and palette. It then checks the sizes, reads rows through File in chunks of
 * about 1 MiB, and DecodeRow turns each row into BGR, flipping bottom-up files. A result of
 * nullopt means the file is not taken here: it is not a BMP, or uses RLE, unusual 32-bit masks or
 * sides past the limits. An empty Mat means a BMP that could not be read.
 */
#include "imagefiles/readers/bmp_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "imagefiles/header/byte_order.h"

namespace vitralis {

namespace {

// These are the values of the info header's compression field, and Accepted pairs each with the
// bit depths it allows.
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;

// The library refuses larger sides and pictures before it reads a row.
constexpr std::int64_t kMaxSide = std::int64_t{1} << 20;
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 30;

// Rows are read this many bytes at a time, at least one row.
constexpr std::uint64_t kChunkBytes = std::uint64_t{1} << 20;

// size_ stays 0 when open or fstat fails or the path is not a regular file, so any later ReadAt of
// one byte or more fails.
class File {
public:
    explicit File(const std::string& name) : fd_(open(name.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat status {};
        if (fd_ >= 0 && fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
            size_ = static_cast<std::uint64_t>(status.st_size);
        }
    }
    ~File()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    std::uint64_t size() const { return size_; }

    // All `count` bytes at `offset`, or false when the file ends before them.
    bool ReadAt(std::uint64_t offset, unsigned char* buffer, std::uint64_t count) const
    {
        // Testing count against size_ - offset avoids the wrap that offset + count could cause.
        if (offset > size_ || count > size_ - offset) {
            return false;
        }
        while (count > 0) {
            const ssize_t got = pread(fd_, buffer, count, static_cast<off_t>(offset));
            // pread is retried after a signal; a return of 0 means the file ended before the size
            // fstat gave.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            buffer += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
};

std::int32_t Signed32(const unsigned char* p)
{
    return static_cast<std::int32_t>(LittleEndian(p, 4));
}

// What the headers say about the rows. Palette entries are blue, green, red, unused.
struct Layout {
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative: rows top-down
    int bits = 0;             // 15 for 5-5-5 pixels
    std::int32_t offset = 0;
    // Each entry fills a 4-byte slot, whatever its size in the file, and 256 slots cover every
    // 8-bit index.
    std::array<unsigned char, 256 * 4> palette{};
};

// Readable goes on to decode, Unreadable becomes an empty Mat, and NotOurs becomes nullopt.
enum class Verdict { Readable, Unreadable, NotOurs };

Verdict ReadPalette(const File& file, std::uint64_t at, int entries, int entryBytes, Layout& layout)
{
    std::array<unsigned char, 256 * 4> bytes{};
    // No caller asks for more than 256 four-byte entries, so the buffer always holds the whole
    // palette.
    if (!file.ReadAt(at, bytes.data(), static_cast<std::uint64_t>(entries) * entryBytes)) {
        return Verdict::Unreadable;
    }
    for (int k = 0; k < entries; ++k) {
        // Blue, green and red are copied to the slot for index k, so DecodeRow can find any entry
        // at 4 * index.
        std::copy_n(&bytes[static_cast<std::size_t>(k * entryBytes)], 3,
                    &layout.palette[static_cast<std::size_t>(k) * 4]);
    }
    return Verdict::Readable;
}

// The 12-byte header of the oldest BMPs: unsigned 16-bit sides, 3-byte palette entries.
Verdict ReadCoreHeader(const File& file, Layout& layout)
{
    std::array<unsigned char, 12> info{};
    if (!file.ReadAt(14, info.data(), info.size())) {
        return Verdict::Unreadable;
    }
    layout.width = LittleEndian(&info[4], 2);
    layout.height = LittleEndian(&info[6], 2);
    layout.bits = static_cast<int>(LittleEndian(&info[10], 2));
    const int bits = layout.bits;
    if (layout.width == 0 || layout.height == 0 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
        return Verdict::Unreadable;
    }
    // A core palette starts at byte 26, right after the 14-byte file header and the 12-byte info
    // header, with 2^bits three-byte entries: 768 bytes at 8 bits.
    return bits <= 8 ? ReadPalette(file, 26, 1 << bits, 3, layout) : Verdict::Readable;
}

bool Accepted(int bits, std::uint32_t compression)
{
    switch (compression) {
    case kRgb:
        return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case kBitFields:
        return bits == 16 || bits == 32;
    case kRle8:
        return bits == 8;
    case kRle4:
        return bits == 4;
    default:
        return false;
    }
}

// The headers of 36 bytes and more, read field by field as the library does whatever the
// size: the palette or 16-bit masks follow the header, 32-bit masks are read from within it.
Verdict ReadInfoHeader(const File& file, std::int32_t headerSize, Layout& layout)
{
    std::array<unsigned char, 56> info{};
    if (!file.ReadAt(14, info.data(), 36)) {
        return Verdict::Unreadable;
    }
    layout.width = Signed32(&info[4]);
    layout.height = Signed32(&info[8]);
    const int bits = static_cast<int>(LittleEndian(&info[14], 2));
    const std::uint32_t compression = LittleEndian(&info[16], 4);
    const std::int32_t coloursUsed = Signed32(&info[32]);
    // Width must be positive, but height may be negative for rows stored top-down.
    if (layout.width <= 0 || layout.height == 0 || !Accepted(bits, compression)) {
        return Verdict::Unreadable;
    }
    if (compression == kRle8 || compression == kRle4) {
        return Verdict::NotOurs;
    }
    layout.bits = bits;
    // The palette or the 16-bit masks start after the whole header, at byte 54 for a 40-byte
    // header.
    const std::uint64_t afterHeader = 14 + static_cast<std::uint64_t>(headerSize);
    if (bits <= 8) {
        if (coloursUsed < 0 || coloursUsed > 256) {
            return Verdict::Unreadable;
        }
        // A colour count of 0 means a full palette: 16 entries at 4 bits.
        return ReadPalette(file, afterHeader, coloursUsed == 0 ? 1 << bits : coloursUsed, 4, layout);
    }
    if (bits == 16 && compression == kRgb) {
        // Plain 16-bit pixels are 5-5-5; the value 15 tells DecodeRow so, while pitch still counts
        // 16 bits.
        layout.bits = 15;
    } else if (bits == 16) {
        // Read after the header even where it holds masks of its own, as the library does.
        std::array<unsigned char, 12> masks{};
        if (!file.ReadAt(afterHeader, masks.data(), masks.size())) {
            return Verdict::Unreadable;
        }
        const std::uint32_t red = LittleEndian(&masks[0], 4);
        const std::uint32_t green = LittleEndian(&masks[4], 4);
        const std::uint32_t blue = LittleEndian(&masks[8], 4);
        // Only 5-5-5 masks, which become 15, and 5-6-5 masks, which stay 16, are decoded; any
        // other set is Unreadable.
        if (blue == 0x1f && green == 0x3e0 && red == 0x7c00) {
            layout.bits = 15;
        } else if (blue != 0x1f || green != 0x7e0 || red != 0xf800) {
            return Verdict::Unreadable;
        }
    } else if (bits == 32 && compression == kBitFields && headerSize >= 56) {
        // This read fills info[36..55], so the masks at header offsets 40 to 51 can be read.
        if (!file.ReadAt(14 + 36, &info[36], 20)) {
            return Verdict::Unreadable;
        }
        const std::uint32_t red = LittleEndian(&info[40], 4);
        const std::uint32_t green = LittleEndian(&info[44], 4);
        const std::uint32_t blue = LittleEndian(&info[48], 4);
        // Masks are applied only when all three are set; the plain ones change nothing.
        const bool masked = red != 0 && green != 0 && blue != 0;
        // Unset or plain BGRX masks fall through to Readable, and DecodeRow then copies the first
        // three bytes of each pixel.
        if (masked && (red != 0xff0000 || green != 0xff00 || blue != 0xff)) {
            return Verdict::NotOurs;
        }
    }
    return Verdict::Readable;
}

void DecodeRow(const Layout& layout, const unsigned char* source, unsigned char* bgr)
{
    const int width = static_cast<int>(layout.width);
    const unsigned char* palette = layout.palette.data();
    switch (layout.bits) {
    case 1:
    case 4:
    case 8:
        for (int x = 0; x < width; ++x, bgr += 3) {
            // Indices are packed from the high bit: at 4 bits, x = 3 lies in byte 1 with shift 0;
            // at 1 bit, x = 10 lies in byte 1 with shift 5.
            const int bit = x * layout.bits;
            const int shift = 8 - layout.bits - bit % 8;
            const int index = (source[bit / 8] >> shift) & ((1 << layout.bits) - 1);
            std::copy_n(palette + 4 * index, 3, bgr);
        }
        break;
    case 15:
    case 16:
        for (int x = 0; x < width; ++x, bgr += 3, source += 2) {
            const int pixel = source[0] | source[1] << 8;
            // Each field moves to the top of its byte with its low bits zero: the 5-5-5 pixel
            // 0x7FFF gives 248 in every channel.
            bgr[0] = static_cast<unsigned char>((pixel << 3) & 0xf8);
            if (layout.bits == 15) {
                bgr[1] = static_cast<unsigned char>((pixel >> 2) & 0xf8);
                bgr[2] = static_cast<unsigned char>((pixel >> 7) & 0xf8);
            } else {
                // In 5-6-5 pixels green has six bits, so its mask keeps one more bit.
                bgr[1] = static_cast<unsigned char>((pixel >> 3) & 0xfc);
                bgr[2] = static_cast<unsigned char>((pixel >> 8) & 0xf8);
            }
        }
        break;
    case 24:
        std::copy_n(source, 3 * width, bgr);
        break;
    default:
        for (int x = 0; x < width; ++x, bgr += 3, source += 4) {
            std::copy_n(source, 3, bgr);
        }
        break;
    }
}

}  // namespace

std::optional<cv::Mat> ReadBmpFile(const std::string& fileName)
{
    const File file(fileName);
    std::array<unsigned char, 18> start{};
    // A missing file or a wrong signature is not a BMP at all, so the answer is nullopt rather
    // than an empty Mat.
    if (!file.isOpen() || !file.ReadAt(0, start.data(), 2) || start[0] != 'B' || start[1] != 'M') {
        return std::nullopt;
    }
    if (!file.ReadAt(0, start.data(), start.size())) {
        return cv::Mat();
    }
    Layout layout;
    layout.offset = Signed32(&start[10]);
    const std::int32_t headerSize = Signed32(&start[14]);
    Verdict verdict = Verdict::Unreadable;
    // Any header size other than 12 or at least 36, a negative one included, leaves the verdict
    // Unreadable.
    if (headerSize == 12) {
        verdict = ReadCoreHeader(file, layout);
    } else if (headerSize >= 36) {
        verdict = ReadInfoHeader(file, headerSize, layout);
    }
    if (verdict == Verdict::NotOurs) {
        return std::nullopt;
    }
    if (verdict == Verdict::Unreadable) {
        return cv::Mat();
    }
    const bool bottomUp = layout.height > 0;
    const std::int64_t height = std::abs(layout.height);
    const std::int64_t width = layout.width;
    // The short-circuit means width * height is only reached once both sides are at most 2^20, so
    // it cannot overflow.
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
        return std::nullopt;
    }
    const int storedBits = layout.bits == 15 ? 16 : layout.bits;
    // Rows are padded to 4 bytes: 10 pixels at 24 bits take 30 bytes, padded to 32, and 10 pixels
    // at 1 bit take 2 bytes, padded to 4.
    const std::uint64_t pitch =
        ((static_cast<std::uint64_t>(width) * storedBits + 7) / 8 + 3) & ~std::uint64_t{3};
    const std::uint64_t rowsBytes = pitch * static_cast<std::uint64_t>(height);
    // The offset and every row must lie inside the file, and the check is written so that the
    // subtraction cannot wrap.
    if (layout.offset < 0 || static_cast<std::uint64_t>(layout.offset) > file.size() ||
        rowsBytes > file.size() - static_cast<std::uint64_t>(layout.offset)) {
        return cv::Mat();
    }
    cv::Mat image;
    std::vector<unsigned char> chunk;
    try {
        image.create(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
        // A chunk holds as many whole rows as fit in 1 MiB, at least one: a pitch of 3000 gives
        // 349 rows, and a pitch over 1 MiB gives one row.
        chunk.resize(std::max(pitch, kChunkBytes / pitch * pitch));
    } catch (const std::exception&) {
        // A failed allocation of the image or the chunk gives an empty Mat instead of an
        // exception.
        return cv::Mat();
    }
    const std::uint64_t rowsPerChunk = chunk.size() / pitch;
    for (std::int64_t y = 0; y < height;) {
        const std::uint64_t rows =
            std::min<std::uint64_t>(rowsPerChunk, static_cast<std::uint64_t>(height - y));
        if (!file.ReadAt(static_cast<std::uint64_t>(layout.offset) + static_cast<std::uint64_t>(y) * pitch,
                         chunk.data(), rows * pitch)) {
            return cv::Mat();
        }
        for (std::uint64_t k = 0; k < rows; ++k, ++y) {
            // When height is positive, file row y goes to image row height - 1 - y: with a height
            // of 4, the first stored row becomes row 3.
            const int row = static_cast<int>(bottomUp ? height - 1 - y : y);
            DecodeRow(layout, chunk.data() + k * pitch, image.ptr<unsigned char>(row));
        }
    }
    return image;
}

}  // namespace vitralis
