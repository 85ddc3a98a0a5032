/*
 * Builds a self-contained HTML page from a patchwork's pieces. The tile and the per-patch colour
 * offsets each become a PNG, made by PngBandWriter in an anonymous memory file, and are embedded
 * base64 as data URLs after the page's start text. That text first has its placeholders replaced
 * with the patch count, the patch height, the code count and the escaped title. OffsetCodes packs
 * the offsets into bytes, predicted and zigzagged, which are then laid out as the grey pixels of a
 * fixed-width PNG. PatchworkPage returns an empty string when the pieces are malformed or either
 * PNG cannot be made.
 */
#include "imagefiles/writers/patchwork_page.h"
#include "platform/owned_fd.h"

#include <algorithm>
#include <cstdlib>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imagefiles/writers/png_band_writer.h"

namespace vitralis {

// These are the page text before the two images and after them. Only the start text is searched
// for the @...@ keys.
extern const char* const kPatchworkPageStart;
extern const char* const kPatchworkPageEnd;

namespace {

// Valid requires the tile to be exactly this many pixels wide.
constexpr int kPatchWidth = 100;
// The offsets' codes are carried as the grey pixels of a PNG this wide, which the browser
// inflates while it loads the page, before the script runs.
constexpr int kCodesWidth = 1024;

// The PNG our writer makes of `image`, in memory; empty on failure.
std::string PngBytes(const cv::Mat& image, const EmbeddedMetadata& metadata = {})
{
    // A memory-backed file gives the writer a file descriptor without touching the disk.
    const OwnedFd memory(memfd_create("page-png", MFD_CLOEXEC));
    if (memory.get() < 0) {
        return {};
    }
    PngBandWriter writer(memory.get(), image.cols, image.rows, image.channels(), 1,
                         PngBandWriter::kDefaultLevel, metadata);
    if (!writer.WriteBand(image) || !writer.Finish()) {
        return {};
    }
    struct stat written {};
    if (fstat(memory.get(), &written) != 0) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(written.st_size), '\0');
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so it is repeated until the whole file is read.
    // Zero or an error empties the result.
    while (done < bytes.size()) {
        const ssize_t got =
            pread(memory.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got <= 0) {
            return {};
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string Base64(const std::string& bytes)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const unsigned a = static_cast<unsigned char>(bytes[i]);
        const unsigned b = left > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned c = left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        const unsigned triple = (a << 16) | (b << 8) | c;
        text += kDigits[(triple >> 18) & 63];
        text += kDigits[(triple >> 12) & 63];
        // At the end, one leftover byte gives two digits and '==', and two give three digits and
        // '='.
        text += left > 1 ? kDigits[(triple >> 6) & 63] : '=';
        text += left > 2 ? kDigits[triple & 63] : '=';
    }
    return text;
}

// LOCO-I's median predictor from the patches to the left, above and above-left: block means
// of a photograph change smoothly, so what is left is mostly small.
int Predicted(const std::int16_t* plane, int n, int row, int column)
{
    // The first row predicts from the left alone, and its first patch from zero. The first column
    // predicts from above alone.
    if (row == 0) {
        return column == 0 ? 0 : plane[column - 1];
    }
    const int above = plane[(row - 1) * n + column];
    if (column == 0) {
        return above;
    }
    const int left = plane[row * n + column - 1];
    const int corner = plane[(row - 1) * n + column - 1];
    // With left 10, above 14 and corner 9, the corner is below both, so the prediction is 14.
    if (corner >= std::max(left, above)) {
        return std::min(left, above);
    }
    if (corner <= std::min(left, above)) {
        return std::max(left, above);
    }
    return left + above - corner;
}

// The offsets as bytes the page decodes: plane by plane in R, G, B order, each offset's
// difference from its prediction zigzagged (0, -1, 1, -2, ...), one byte under 255, else 255
// and the value in two bytes, low first.
std::vector<unsigned char> OffsetCodes(const PatchworkPieces& pieces)
{
    const int n = pieces.patchCount;
    const std::size_t patches = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<unsigned char> codes;
    codes.reserve(patches * 3);
    std::vector<std::int16_t> plane(patches);
    // Offsets are stored three to a patch in BGR order, so starting at channel 2 yields the R, G,
    // B plane order.
    for (int channel = 2; channel >= 0; --channel) {
        for (std::size_t k = 0; k < patches; ++k) {
            plane[k] = pieces.offsets[k * 3 + static_cast<std::size_t>(channel)];
        }
        for (int row = 0; row < n; ++row) {
            for (int column = 0; column < n; ++column) {
                const int residual = plane[static_cast<std::size_t>(row) * n + column] -
                                     Predicted(plane.data(), n, row, column);
                // Valid bounds each offset to ±255, so residuals lie within ±510 and zigzag to at
                // most 1020, which the two-byte escape holds. A residual of -3 gives 5; 200 gives
                // 400, written as 255, 144, 1.
                const unsigned zigzag = residual >= 0 ? static_cast<unsigned>(residual) * 2
                                                      : static_cast<unsigned>(-residual) * 2 - 1;
                if (zigzag < 255) {
                    codes.push_back(static_cast<unsigned char>(zigzag));
                } else {
                    codes.push_back(255);
                    codes.push_back(static_cast<unsigned char>(zigzag & 0xFF));
                    codes.push_back(static_cast<unsigned char>(zigzag >> 8));
                }
            }
        }
    }
    return codes;
}

bool Valid(const PatchworkPieces& pieces)
{
    // A non-positive patch count becomes zero, so the product below cannot turn a negative into a
    // huge size.
    const std::size_t n = pieces.patchCount > 0 ? static_cast<std::size_t>(pieces.patchCount) : 0;
    return n > 0 && pieces.tile.type() == CV_8UC3 && pieces.tile.cols == kPatchWidth &&
           pieces.tile.rows > 0 && pieces.offsets.size() == n * n * 3 &&
           std::all_of(pieces.offsets.begin(), pieces.offsets.end(),
                       [](std::int16_t v) { return std::abs(v) <= 255; });
}

void AppendUtf8(std::string& out, const std::string& text, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int length = 0;
    unsigned least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
    }
    // A lead byte outside these ranges, or a sequence running past the end, falls through to the
    // replacement below.
    if (length > 0 && i + static_cast<std::size_t>(length) <= text.size()) {
        // This keeps the lead byte's payload bits: five for a two-byte form, four for three, three
        // for four.
        unsigned code = lead & (0x7Fu >> length);
        bool ok = true;
        for (int k = 1; k < length && ok; ++k) {
            const unsigned char next = byte(i + static_cast<std::size_t>(k));
            ok = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past Unicode's are not UTF-8 either.
        if (ok && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            out.append(text, i, static_cast<std::size_t>(length));
            i += static_cast<std::size_t>(length);
            return;
        }
    }
    // Only one byte is replaced and skipped, so scanning resumes at the next byte, which may start
    // a valid sequence.
    out += "\xEF\xBF\xBD";
    ++i;
}

}  // namespace

std::string EscapeHtml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up go through AppendUtf8, which advances i itself.
        if (c >= 0x80) {
            AppendUtf8(out, text, i);
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // Control characters have no place in a title; a file name may still hold them.
            out += c < 0x20 || c == 0x7F ? "\xEF\xBF\xBD" : std::string(1, static_cast<char>(c));
        }
        ++i;
    }
    return out;
}

std::string PatchworkPage(const PatchworkPieces& pieces, const std::string& title)
{
    if (!Valid(pieces)) {
        return {};
    }
    EmbeddedMetadata metadata;
    metadata.iccProfile = pieces.iccProfile;
    const std::string tilePng = PngBytes(pieces.tile, metadata);
    std::vector<unsigned char> codes = OffsetCodes(pieces);
    const std::size_t codeCount = codes.size();
    // Codes are padded with zeros to whole rows: 2500 codes make 3 rows of 1024, or 3072 bytes.
    // @CODES@ tells the page where the real codes end.
    const int codeRows = static_cast<int>((codeCount + kCodesWidth - 1) / kCodesWidth);
    codes.resize(static_cast<std::size_t>(codeRows) * kCodesWidth, 0);
    // The Mat wraps the storage of codes without copying, so codes must outlive this call.
    const std::string codesPng = PngBytes(cv::Mat(codeRows, kCodesWidth, CV_8UC1, codes.data()));
    if (tilePng.empty() || codesPng.empty()) {
        return {};
    }
    const std::string name = EscapeHtml(title);
    std::string page = kPatchworkPageStart;
    const auto replace = [&page](const std::string& key, const std::string& value) {
        // Searching resumes past the inserted value, so a value holding its own key is not
        // expanded again.
        for (std::size_t at = page.find(key); at != std::string::npos;
             at = page.find(key, at + value.size())) {
            page.replace(at, key.size(), value);
        }
    };
    replace("@PATCHES@", std::to_string(pieces.patchCount));
    replace("@PATCH_HEIGHT@", std::to_string(pieces.tile.rows));
    replace("@CODES@", std::to_string(codeCount));
    // Last, so that nothing in a name is taken for a key.
    replace("@TITLE@", name);
    page += "<img id=\"tesela\" hidden alt=\"\" src=\"data:image/png;base64,";
    page += Base64(tilePng);
    page += "\">\n<img id=\"desplazamientos\" hidden alt=\"\" src=\"data:image/png;base64,";
    page += Base64(codesPng);
    page += "\">\n";
    page += kPatchworkPageEnd;
    return page;
}

}  // namespace vitralis
