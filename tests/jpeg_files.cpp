#include "tests/jpeg_files.h"

#include <cstdint>

namespace vitralis::testing {

namespace {

void Segment(std::string& out, unsigned char marker, const std::string& body)
{
    out += '\xFF';
    out += static_cast<char>(marker);
    const std::size_t length = body.size() + 2;
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    out += body;
}

// Entropy-coded data: bits from the most significant, a zero byte stuffed after every 0xFF,
// the last byte padded with ones.
class BitWriter {
public:
    void Put(std::uint32_t bits, int count)
    {
        for (int k = count - 1; k >= 0; --k) {
            current_ = static_cast<std::uint8_t>((current_ << 1) | ((bits >> k) & 1));
            if (++filled_ == 8) {
                Flush();
            }
        }
    }
    std::string Finish()
    {
        while (filled_ != 0) {
            Put(1, 1);
        }
        return bytes_;
    }

private:
    void Flush()
    {
        bytes_ += static_cast<char>(current_);
        if (current_ == 0xFF) {
            bytes_ += '\0';
        }
        current_ = 0;
        filled_ = 0;
    }
    std::string bytes_;
    std::uint8_t current_ = 0;
    int filled_ = 0;
};

// One Huffman table holding a single symbol, coded as the one-bit code 0.
std::string OneSymbolTable(unsigned char tableClass, unsigned char symbol)
{
    std::string body(1, static_cast<char>(tableClass << 4));
    body += '\x01';
    body += std::string(15, '\0');
    body += static_cast<char>(symbol);
    return body;
}

std::string Scan(unsigned char first, unsigned char last)
{
    return std::string("\x01\x01\x00", 3) + static_cast<char>(first) + static_cast<char>(last) + '\0';
}

}  // namespace

std::string ProgressiveScansJpeg(int width, int height, bool dcScan, int acScans, bool cutShort)
{
    const std::int64_t blocks = std::int64_t{(width + 7) / 8} * ((height + 7) / 8);
    std::string out = "\xFF\xD8";
    Segment(out, 0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    std::string frame = "\x08";
    frame += static_cast<char>(height >> 8);
    frame += static_cast<char>(height & 0xFF);
    frame += static_cast<char>(width >> 8);
    frame += static_cast<char>(width & 0xFF);
    frame += std::string("\x01\x01\x11\x00", 4);
    Segment(out, 0xC2, frame);
    Segment(out, 0xC4, OneSymbolTable(0, 0x00));  // DC: a difference of 0
    Segment(out, 0xC4, OneSymbolTable(1, 0xE0));  // AC: a run of 2^14 + 14 bits of bands that end
    if (dcScan) {
        Segment(out, 0xDA, Scan(0, 0));
        BitWriter data;
        for (std::int64_t k = 0; k < blocks; ++k) {
            data.Put(0, 1);
        }
        out += data.Finish();
    }
    constexpr std::int64_t kLongestRun = 32767;
    for (int scan = 0; scan < acScans; ++scan) {
        Segment(out, 0xDA, Scan(1, 63));
        BitWriter data;
        for (std::int64_t covered = 0; covered < blocks; covered += kLongestRun) {
            data.Put(0, 1);
            data.Put(kLongestRun - (1 << 14), 14);
        }
        std::string coded = data.Finish();
        if (cutShort && scan == acScans - 1) {
            coded.resize(coded.size() / 2);
            if (!coded.empty() && coded.back() == '\xFF') {
                coded.pop_back();
            }
        }
        out += coded;
    }
    return out + "\xFF\xD9";
}

}  // namespace vitralis::testing
