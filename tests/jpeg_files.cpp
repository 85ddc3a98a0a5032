/*
 * Builds JPEG byte streams for tests in two ways: by hand, segment by segment, for progressive
 * files that no encoder writes, and through libjpeg's compressor writing into memory.
 * ProgressiveScansJpeg chains Segment calls for the quantization, frame, Huffman and scan headers.
 * After each scan header it appends entropy-coded data packed by a BitWriter, whose Finish must
 * come last because it pads the final byte. LibjpegFile sets the image, then the defaults, then
 * the coding and scan script, in that order, before writing rows.
 */
#include "tests/jpeg_files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace vitralis::testing {

namespace {

void Segment(std::string& out, unsigned char marker, const std::string& body)
{
    out += '\xFF';
    out += static_cast<char>(marker);
    // The length field counts its own two bytes: the 65-byte quantization body below gives 67,
    // written big-endian as 0x00 0x43.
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
        // Shifts in the low `count` bits of `bits`, highest first: Put(5, 3) adds 1, 0, 1.
        for (int k = count - 1; k >= 0; --k) {
            current_ = static_cast<std::uint8_t>((current_ << 1) | ((bits >> k) & 1));
            if (++filled_ == 8) {
                Flush();
            }
        }
    }
    std::string Finish()
    {
        // Pads with one bits up to the byte boundary and adds nothing when the bits already end on
        // one.
        while (filled_ != 0) {
            Put(1, 1);
        }
        return bytes_;
    }

private:
    void Flush()
    {
        bytes_ += static_cast<char>(current_);
        // JPEG reads 0xFF as the start of a marker, so a data byte of 0xFF must be followed by a
        // zero byte.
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
    // Class in the high nibble, table 0 in the low one, then sixteen code-length counts (one code
    // of length 1, the rest zero), then the symbol.
    std::string body(1, static_cast<char>(tableClass << 4));
    body += '\x01';
    body += std::string(15, '\0');
    body += static_cast<char>(symbol);
    return body;
}

std::string Scan(unsigned char first, unsigned char last)
{
    // Scan header for component 1 using tables 0 and 0 and covering coefficients `first` to
    // `last`, with no successive approximation.
    return std::string("\x01\x01\x00", 3) + static_cast<char>(first) + static_cast<char>(last) + '\0';
}

}  // namespace

std::string ProgressiveScansJpeg(int width, int height, bool dcScan, int acScans, bool cutShort)
{
    // Counts 8 x 8 blocks, rounding up on each axis, so 20 x 10 gives 3 * 2 = 6.
    const std::int64_t blocks = std::int64_t{(width + 7) / 8} * ((height + 7) / 8);
    std::string out = "\xFF\xD8";
    // Quantization table 0 at 8-bit precision, with all 64 entries equal to 1.
    Segment(out, 0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    std::string frame = "\x08";
    frame += static_cast<char>(height >> 8);
    frame += static_cast<char>(height & 0xFF);
    frame += static_cast<char>(width >> 8);
    frame += static_cast<char>(width & 0xFF);
    frame += std::string("\x01\x01\x11\x00", 4);
    // 0xC2 is the progressive-DCT frame marker. It describes one 8-bit component with 1x1 sampling
    // on table 0.
    Segment(out, 0xC2, frame);
    Segment(out, 0xC4, OneSymbolTable(0, 0x00));  // DC: a difference of 0
    Segment(out, 0xC4, OneSymbolTable(1, 0xE0));  // AC: a run of 2^14 + 14 bits of bands that end
    if (dcScan) {
        Segment(out, 0xDA, Scan(0, 0));
        BitWriter data;
        // One bit per block: the only DC code, whose symbol 0 means no difference.
        for (std::int64_t k = 0; k < blocks; ++k) {
            data.Put(0, 1);
        }
        out += data.Finish();
    }
    constexpr std::int64_t kLongestRun = 32767;
    for (int scan = 0; scan < acScans; ++scan) {
        Segment(out, 0xDA, Scan(1, 63));
        BitWriter data;
        // Each run is the one-bit code 0 followed by 14 extra bits worth 32767 - 16384 = 16383,
        // which is fourteen ones. It covers 16384 + 16383 = 32767 blocks, so 6 blocks take one
        // run: 15 bits plus one padding 1 give 0x7F 0xFF and then a stuffed 0x00.
        for (std::int64_t covered = 0; covered < blocks; covered += kLongestRun) {
            data.Put(0, 1);
            data.Put(kLongestRun - (1 << 14), 14);
        }
        std::string coded = data.Finish();
        // Halving 0x7F 0xFF 0x00 keeps only 0x7F. A trailing 0xFF is dropped so that the cut data
        // does not end in half a marker before EOI.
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

std::string LibjpegFile(const cv::Mat& picture, JpegScans scans, bool arithmetic)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // libjpeg's standard error manager, which ends the process on a fatal error instead of
    // returning.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and sets `size` when compression finishes. The buffer is
    // released with std::free below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(picture.cols);
    info.image_height = static_cast<JDIMENSION>(picture.rows);
    info.input_components = picture.channels();
    // JCS_EXT_BGR takes OpenCV's channel order directly.
    info.in_color_space = picture.channels() == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // jpeg_set_defaults derives the components from in_color_space, so it must follow that line.
    // Coding and scan choices must come after it because it resets them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    info.arith_code = arithmetic ? TRUE : FALSE;
    std::vector<jpeg_scan_info> script;
    // Set by jpeg_set_defaults, so it is read only after that call.
    const int components = info.num_components;
    if (scans == JpegScans::Progressive) {
        jpeg_simple_progression(&info);
    } else if (scans == JpegScans::OneAComponent) {
        for (int c = 0; c < components; ++c) {
            // Fields are components in scan, component index, Ss, Se, Ah and Al. A full 0..63 band
            // per component makes one sequential scan per component.
            script.push_back({1, {c}, 0, 63, 0, 0});
        }
    } else if (scans == JpegScans::EveryCoefficientAlone) {
        for (int c = 0; c < components; ++c) {
            // Gives 64 scans per component: 192 for a three-component file.
            script.push_back({1, {c}, 0, 0, 0, 0});
            for (int k = 1; k < DCTSIZE2; ++k) {
                script.push_back({1, {c}, k, k, 0, 0});
            }
        }
    }
    if (!script.empty()) {
        // libjpeg reads this pointer during compression, and `script` lives until the function
        // returns. When the script is empty, the defaults or jpeg_simple_progression decide the
        // scans.
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is non-const. Each row is taken from its own Mat row pointer, so the
        // picture does not have to be continuous.
        JSAMPROW row = const_cast<JSAMPLE*>(picture.ptr<JSAMPLE>(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Copied out before the libjpeg buffer is freed.
    const std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

}  // namespace vitralis::testing
