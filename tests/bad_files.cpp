/*
 * Builds the damaged, hostile and unusual input files that the command's tests load.
 * DamagedPictures encodes one noise image as baseline JPEG, progressive JPEG, PNG and LZW TIFF,
 * and spoils each with a small byte edit. Each of those rows also records how the decoding
 * library's complaint starts. MakeInputCases writes every case into the temporary directory and
 * returns one row per file. Several rows are adjusted through cases.back() right after they are
 * pushed, so each adjustment must directly follow its own row.
 */
#include "tests/bad_files.h"

#include <cerrno>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "command/failure_details.h"
#include "command/messages.h"
#include "tests/gif_files.h"
#include "tests/heif_files.h"

namespace vitralis::testing {

namespace {

// The default empty settings sit on this declaration, so the definition below must not repeat
// them.
std::string Encoded(const char* extension, const cv::Mat& image, const std::vector<int>& settings = {});

std::string FirstHalf(const std::string& bytes)
{
    // Integer division rounds down, so a 101-byte file keeps its first 50 bytes.
    return bytes.substr(0, bytes.size() / 2);
}

std::string Encoded(const char* extension, const cv::Mat& image, const std::vector<int>& settings)
{
    std::vector<uchar> bytes;
    // Settings are flag/value pairs, for example {IMWRITE_JPEG_PROGRESSIVE, 1}; the extension
    // picks the encoder.
    cv::imencode(extension, image, bytes, settings);
    return std::string(bytes.begin(), bytes.end());
}

// The bytes at `at` past the first `marker` replaced by `with`.
std::string Replaced(std::string bytes, const std::string& marker, std::size_t at, const std::string& with)
{
    // Overwrites with.size() bytes in place, so the length never changes. For example, with "IDAT"
    // at position p, the bytes at p+20 and p+21 become FF FF.
    bytes.replace(bytes.find(marker) + at, with.size(), with);
    return bytes;
}

// Up to, not with, the `n`th scan of a JPEG.
std::string BeforeScan(const std::string& jpeg, int n)
{
    std::size_t at = 0;
    for (int k = 0; k < n; ++k) {
        // Each search starts one byte past the previous match, so after n rounds `at` holds the
        // nth start-of-scan marker. With n = 3, two whole scans are kept.
        at = jpeg.find("\xFF\xDA", at + 1);
    }
    return jpeg.substr(0, at);
}

}  // namespace

std::vector<DamagedPicture> DamagedPictures()
{
    const cv::Mat noise = NoiseImage(64, 48);
    const std::string jpeg = Encoded(".jpg", noise);
    // Progressive so that the file has several scans for BeforeScan to cut between.
    const std::string progressive = Encoded(".jpg", noise, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const std::string png = Encoded(".png", noise);
    // TIFF compression code 5 is LZW, so the strip can be garbled.
    const std::string lzwTiff = Encoded(".tif", noise, {cv::IMWRITE_TIFF_COMPRESSION, 5});
    // FF D0 is a restart marker, placed 40 bytes past the start-of-scan marker, inside the coded
    // data.
    return {
        {"JPEG, a marker inside its scan data", "marcador.jpg", Replaced(jpeg, "\xFF\xDA", 40, "\xFF\xD0"),
         "libjpeg: Corrupt JPEG data: premature end of data segment"},
        {"progressive JPEG cut between its scans", "sin-final.jpg", BeforeScan(progressive, 3),
         "libjpeg: Premature end of JPEG file"},
        {"PNG, its image data altered", "alterada.png", Replaced(png, "IDAT", 20, "\xFF\xFF"),
         "libpng: IDAT: "},
        {"TIFF, its LZW strip garbled", "alterada.tif", Replaced(lzwTiff, "II*", 24, std::string(40, '\xFF')),
         "libtiff: "},
    };
}

std::vector<InputCase> MakeInputCases(const TempDir& dir)
{
    using messages::kCannotRead;
    const cv::Mat picture = TestPicture(40, 30);
    std::vector<InputCase> cases;
    // Writes the bytes before pushing the row, so cases.back() is the file just written. A null
    // message means the file must load at `decoded`.
    auto file = [&](const std::string& name, const std::string& fileName, const std::string& bytes,
                    const char* message, cv::Size decoded = {}) {
        WriteBytes(dir / fileName, bytes);
        cases.push_back({name, dir / fileName, message, decoded});
    };

    // Nothing is created at this path.
    cases.push_back({"missing file", dir / "no-existe.png", kCannotRead, {}});
    // The system's own reason for not opening it, in our words.
    std::filesystem::create_symlink("vuelta.png", dir / "ida.png");
    // Each link points at the other, so opening either fails with ELOOP, which the expected detail
    // carries.
    std::filesystem::create_symlink("ida.png", dir / "vuelta.png");
    cases.push_back({"links that point at each other", dir / "ida.png", kCannotRead, {}});
    cases.back().detailStart = UnreadableDetail(UnreadableReason::ReadFailed, dir / "ida.png", {ELOOP, ""});
    mkdir((dir / "carpeta.png").c_str(), 0755);
    cases.push_back({"directory", dir / "carpeta.png", kCannotRead, {}});
    file("no read permission", "cerrado.png", Encoded(".png", picture), kCannotRead);
    // Mode 0 is set after writing; root reads it anyway, so the row is skipped for root.
    chmod((dir / "cerrado.png").c_str(), 0);
    cases.back().meaningfulForRoot = false;
    // Opens, then fails on the first read, even for root: offset 0 is never mapped.
    cases.push_back({"read error", "/proc/self/mem", kCannotRead, {}});
    cases.back().detailStart = UnreadableDetail(UnreadableReason::ReadFailed, "/proc/self/mem", {EIO, ""});
    file("empty file", "vacio.png", "", kCannotRead);
    file("truncated PNG", "cortado.png", FirstHalf(Encoded(".png", picture)), kCannotRead);
    file("truncated JPEG", "cortado.jpg", FirstHalf(Encoded(".jpg", picture)), kCannotRead);
    file("text named .png", "texto.png", "Esto es un texto, no una imagen.\n", kCannotRead);
    // Two frames: the first one is the picture.
    GifPicture animated = PatternGif(40, 30);
    animated.frames.push_back(PatternFrame(40, 30, 7));
    const std::string animatedGif = EncodeGif(animated);
    file("animated GIF", "animado.gif", animatedGif, nullptr, {40, 30});
    cases.back().expected = FirstFrameOnScreen(animated);
    file("one-pixel GIF with a transparent index", "pixel.gif", TinyGif(), nullptr, {1, 1});
    // The transparent index is expected to show as black.
    cases.back().expected = cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 0));
    file("truncated GIF", "cortado.gif", FirstHalf(animatedGif), kCannotRead);
    GifPicture hugeScreen = PatternGif(2, 2);
    // 65535 is the largest value the GIF's 16-bit screen fields can hold.
    hugeScreen.screenWidth = 65535;
    hugeScreen.screenHeight = 65535;
    file("GIF declaring a huge screen", "bomba.gif", EncodeGif(hugeScreen), messages::kSourceTooLarge);
    // Declares 10^10 pixels in the header alone.
    file("decompression bomb", "bomba.png", PngDeclaring(100000, 100000), messages::kSourceTooLarge);
    mkfifo((dir / "tuberia.png").c_str(), 0644);
    cases.push_back({"FIFO", dir / "tuberia.png", kCannotRead, {}});

    file("16-bit PNG", "16bit.png", Encoded(".png", TestPicture(40, 30, CV_16UC3)), nullptr, {40, 30});
    file("PNG with alpha", "alfa.png", Encoded(".png", TestPicture(40, 30, CV_8UC4)), nullptr, {40, 30});
    file("grey-scale PNG", "gris.png", Encoded(".png", TestPicture(40, 30, CV_8UC1)), nullptr, {40, 30});
    file("one pixel", "pixel.png", Encoded(".png", TestPicture(1, 1)), nullptr, {1, 1});
    // Stored 40 x 20 and tagged "turn 90 degrees": the decoder hands over 20 x 40.
    file("JPEG with EXIF orientation", "girada.jpg", JpegWithOrientation(TestPicture(40, 20), 6), nullptr,
         {20, 40});

    // A phone's HEIC and AVIF, lossless so that the picture they load as is known.
    const std::string heic = EncodeHeif(picture, HeifSettings{});
    file("HEIC", "foto.heic", heic, nullptr, {40, 30});
    cases.back().expected = picture;
    HeifSettings avif;
    avif.avif = true;
    file("AVIF", "foto.avif", EncodeHeif(picture, avif), nullptr, {40, 30});
    cases.back().expected = picture;
    file("truncated HEIC", "cortado.heic", FirstHalf(heic), kCannotRead);
    std::string huge = heic;
    // Every spatial extent, the primary image's among them, made 60000 x 60000.
    for (std::size_t at = huge.find("ispe"); at != std::string::npos; at = huge.find("ispe", at + 4)) {
        // In an ispe box, the four type bytes and four version/flag bytes come first, then 32-bit
        // big-endian width and height; at + 8 skips to the width. The next search starts at at +
        // 4, past this box's type.
        huge.replace(at + 8, 8, std::string("\0\0\xea\x60\0\0\xea\x60", 8));
    }
    file("HEIC declaring a huge picture", "bomba.heic", huge, messages::kSourceTooLarge);
    std::string zeroed = heic;
    const std::size_t coded = zeroed.find("mdat") + 4;
    // Everything after the mdat type is zeroed at the same length, so the box sizes still match.
    zeroed.replace(coded, std::string::npos, std::string(zeroed.size() - coded, '\0'));
    file("HEIC whose coded data is zeroed", "ceros.heic", zeroed, kCannotRead);

    // Our wording, then the library's, up to where its words may differ between its versions.
    for (const DamagedPicture& damaged : DamagedPictures()) {
        // Every damaged picture must be refused with the same user message.
        file(damaged.name, damaged.fileName, damaged.bytes, kCannotRead);
        const std::string detail =
            UnreadableDetail(UnreadableReason::Damaged, dir / damaged.fileName, {0, damaged.words});
        // "»." is three bytes in UTF-8; dropping them leaves the detail ending at the library's
        // own words, which the row records only in part.
        cases.back().detailStart = detail.substr(0, detail.size() - std::string("».").size());
    }
    return cases;
}

}  // namespace vitralis::testing
