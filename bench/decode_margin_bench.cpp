// How much address space and CPU time each decoder needs inside the decode child, against what
// the child is given. For every format the child decodes, a photograph is written at 640 x 480,
// at its own size and (with --large) at twice its sides; a probe child (decode_probe) with a
// fixed allowance is then bisected to the least allowance, to the MiB, in which the file still
// decodes to the same pixels. Prints one table and the per-pixel slope and fixed part of each
// format's need, which is what the child's allowance must cover.
//
// Usage: decode_margin_bench PROBE [--large] [--only=FORMAT] [PHOTO]
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_source.h"
#include "imagefiles/decode/decode_child.h"
#include "imagefiles/decode/decode_cost.h"
#include "imagefiles/header/image_header.h"

namespace vitralis::bench {
namespace {

namespace protocol = decode_cost;
// Bytes in one MiB, used both for the allowances passed to the probe and for the table's columns.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The largest of Debian's lomiri-wallpapers-16.04 photographs (scripts/bench.sh installs it).
const char* const kDefaultPhoto = "/usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg";

// A GIF of `image` with a 3-3-2 palette: the OpenCV we link writes no GIF.
bool WriteGif(const std::string& name, const cv::Mat& image)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(name.c_str(), false, &error);
    if (gif == nullptr) {
        return false;
    }
    // Palette index k holds red in bits 7 to 5, green in bits 4 to 2 and blue in bits 1 to 0, each
    // scaled to 0..255: entry 255 is white and entry 0 black.
    GifColorType colours[256];
    for (int k = 0; k < 256; ++k) {
        colours[k].Red = static_cast<GifByteType>((k >> 5) * 255 / 7);
        colours[k].Green = static_cast<GifByteType>(((k >> 2) & 7) * 255 / 7);
        colours[k].Blue = static_cast<GifByteType>((k & 3) * 255 / 3);
    }
    ColorMapObject* map = GifMakeMapObject(256, colours);
    // Screen and image descriptors both cover the whole picture with no local colour map; any
    // failing call stops the line loop through `written`.
    bool written = EGifPutScreenDesc(gif, image.cols, image.rows, 8, 0, map) == GIF_OK &&
                   EGifPutImageDesc(gif, 0, 0, image.cols, image.rows, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(static_cast<std::size_t>(image.cols));
    for (int y = 0; written && y < image.rows; ++y) {
        const cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < image.cols; ++x) {
            // Builds the index from the top bits of each channel, OpenCV storing blue, green, red:
            // a pixel with blue 200, green 100, red 250 gives 224 + 12 + 3 = 239.
            line[static_cast<std::size_t>(x)] =
                static_cast<GifPixelType>((row[x][2] & 0xe0) | ((row[x][1] >> 3) & 0x1c) | (row[x][0] >> 6));
        }
        written = EGifPutLine(gif, line.data(), image.cols) == GIF_OK;
    }
    // The file is closed even after a failed write, and the result is true only when closing and
    // every earlier call succeeded.
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK && written;
}

// An uncompressed DICOM (explicit VR little endian) of `image`, grey or RGB: the OpenCV we
// link reads DICOM but writes none.
class DicomBytes {
public:
    // Appends one element in explicit VR form with a 16-bit length: the tag as two little-endian
    // halves, the two-letter VR, then the value padded to even length, with NUL for UI values and
    // a space for the others.
    void Element(std::uint16_t group, std::uint16_t element, const char* vr, const std::string& value)
    {
        Put16(group);
        Put16(element);
        bytes_.append(vr, 2);
        std::string padded = value;
        if (padded.size() % 2 != 0) {
            padded.push_back(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
        }
        Put16(static_cast<std::uint16_t>(padded.size()));
        bytes_ += padded;
    }
    // Encodes a 16-bit value little endian as a US element: 512 becomes the bytes 0x00, 0x02.
    void Short(std::uint16_t group, std::uint16_t element, std::uint16_t value)
    {
        std::string v(2, '\0');
        v[0] = static_cast<char>(value & 0xff);
        v[1] = static_cast<char>(value >> 8);
        Element(group, element, "US", v);
    }
    void Put16(std::uint16_t v) { bytes_ += {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
    void Put32(std::uint32_t v)
    {
        Put16(static_cast<std::uint16_t>(v & 0xffff));
        Put16(static_cast<std::uint16_t>(v >> 16));
    }
    std::string bytes_;
};

bool WriteDicom(const std::string& name, const cv::Mat& image)
{
    const char* const kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
    DicomBytes meta;
    // Element (0002,0001) is written by hand because an OB element has two reserved bytes after
    // its VR and a 32-bit length, a form Element does not produce.
    meta.Put16(0x0002);
    meta.Put16(0x0001);
    meta.bytes_ += std::string("OB\0\0", 4);
    meta.Put32(2);
    meta.bytes_ += std::string("\0\1", 2);
    meta.Element(0x0002, 0x0002, "UI", kSecondaryCapture);
    meta.Element(0x0002, 0x0003, "UI", "1.2.3.4");
    meta.Element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    DicomBytes file;
    // A 128-byte zero preamble and the DICM marker open the file.
    file.bytes_ = std::string(128, '\0') + "DICM";
    // The group length goes in as four zero bytes and is then overwritten, byte by byte little
    // endian, with the size of the meta elements that follow it.
    file.Element(0x0002, 0x0000, "UL", std::string(4, '\0'));
    const std::uint32_t metaLength = static_cast<std::uint32_t>(meta.bytes_.size());
    for (int k = 0; k < 4; ++k) {
        file.bytes_[file.bytes_.size() - 4 + static_cast<std::size_t>(k)] =
            static_cast<char>(metaLength >> (8 * k));
    }
    file.bytes_ += meta.bytes_;
    file.Element(0x0008, 0x0016, "UI", kSecondaryCapture);
    file.Element(0x0008, 0x0018, "UI", "1.2.3.4");
    const bool colour = image.channels() == 3;
    file.Short(0x0028, 0x0002, colour ? 3 : 1);
    file.Element(0x0028, 0x0004, "CS", colour ? "RGB" : "MONOCHROME2");
    if (colour) {
        file.Short(0x0028, 0x0006, 0);
    }
    // Rows and columns are 16-bit fields, so the casts wrap for a side of 65536 or more; the final
    // check then reports the file as not written.
    file.Short(0x0028, 0x0010, static_cast<std::uint16_t>(image.rows));
    file.Short(0x0028, 0x0011, static_cast<std::uint16_t>(image.cols));
    file.Short(0x0028, 0x0100, 8);
    file.Short(0x0028, 0x0101, 8);
    file.Short(0x0028, 0x0102, 7);
    file.Short(0x0028, 0x0103, 0);
    cv::Mat samples;
    if (colour) {
        // DICOM RGB stores red first while OpenCV holds blue first, so colour samples are swapped;
        // grey ones are cloned so that `samples` is continuous for the single fwrite.
        cv::cvtColor(image, samples, cv::COLOR_BGR2RGB);
    } else {
        samples = image.clone();
    }
    const std::size_t size = samples.total() * samples.elemSize();
    file.Put16(0x7fe0);
    file.Put16(0x0010);
    file.bytes_ += std::string("OB\0\0", 4);
    // The pixel element's length is rounded up to even, and an odd sample count gets one zero byte
    // after the samples to match it.
    file.Put32(static_cast<std::uint32_t>(size + size % 2));
    FILE* out = std::fopen(name.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    bool written = std::fwrite(file.bytes_.data(), 1, file.bytes_.size(), out) == file.bytes_.size() &&
                   std::fwrite(samples.data, 1, size, out) == size &&
                   (size % 2 == 0 || std::fputc(0, out) == 0);
    written = std::fclose(out) == 0 && written;
    return written && image.rows < 65536 && image.cols < 65536;
}

// imwrite throws for some formats or types it cannot write; that counts here as a failed write,
// like a false return.
bool Write(const std::string& name, const cv::Mat& image, const std::vector<int>& parameters = {})
{
    try {
        return cv::imwrite(name, image, parameters);
    } catch (const cv::Exception&) {
        return false;
    }
}

using Writer = std::function<bool(const std::string&, const cv::Mat&)>;
using Conversion = cv::Mat (*)(const cv::Mat&);

cv::Mat AsIs(const cv::Mat& image)
{
    return image;
}

cv::Mat Grey(const cv::Mat& image)
{
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

cv::Mat WithAlpha(const cv::Mat& image)
{
    cv::Mat alpha;
    cv::cvtColor(image, alpha, cv::COLOR_BGR2BGRA);
    return alpha;
}

cv::Mat SixteenBit(const cv::Mat& image)
{
    cv::Mat wide;
    // Scaling by 257 maps 0..255 onto the whole 16-bit range: 255 becomes 65535.
    image.convertTo(wide, CV_16U, 257);
    return wide;
}

cv::Mat Floats(const cv::Mat& image)
{
    cv::Mat floats;
    // Floats in 0..1, 255 becoming 1.0, for the formats that store floating-point samples.
    image.convertTo(floats, CV_32F, 1.0 / 255);
    return floats;
}

// One encoding to measure: the conversion applied to the picture first, then the writer that makes
// the file, by default cv::imwrite through Write.
struct Variant {
    const char* name;
    const char* extension;
    Conversion convert = AsIs;
    Writer write = [](const std::string& n, const cv::Mat& m) { return Write(n, m); };
    bool slowToWrite = false;  // left out at twice the photograph's size
};

// HEIC and AVIF through libheif's own encoder program (libheif-examples), as a phone's photo:
// lossy 4:2:0, the 16-bit source as a 10-bit HEIC.
Writer HeifWriter(const char* options)
{
    // Writes a PNG beside the target, runs heif-enc at quality 90 with the extra options on it and
    // removes the PNG; true only when the PNG was written and the encoder exited with status zero.
    return [options](const std::string& n, const cv::Mat& m) {
        const std::string source = n + ".png";
        const bool written = Write(source, m) && std::system(("heif-enc -q 90 " + std::string(options) +
                                                              " -o '" + n + "' '" + source + "' >/dev/null")
                                                                 .c_str()) == 0;
        std::remove(source.c_str());
        return written;
    };
}

Writer JpegWriter(std::vector<int> parameters)
{
    return [parameters](const std::string& n, const cv::Mat& m) { return Write(n, m, parameters); };
}

std::vector<Variant> Variants()
{
    // Rows are measured and the slope table printed in this order, and --only matches these names
    // by prefix, so --only=png selects all four PNG variants.
    return {
        {"png", ".png"},
        {"png 16-bit", ".png", SixteenBit},
        {"png alpha", ".png", WithAlpha},
        {"png grey", ".png", Grey},
        {"jpeg", ".jpg", AsIs, JpegWriter({cv::IMWRITE_JPEG_QUALITY, 95})},
        {"jpeg progressive", ".jpg", AsIs,
         JpegWriter({cv::IMWRITE_JPEG_QUALITY, 95, cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"jpeg grey", ".jpg", Grey},
        {"webp", ".webp"},
        {"bmp", ".bmp"},
        {"ppm", ".ppm"},
        {"pgm", ".pgm", Grey},
        {"sun raster", ".ras"},
        {"gif", ".gif", AsIs, WriteGif},
        {"tiff", ".tif"},
        {"tiff 16-bit", ".tif", SixteenBit},
        {"pfm", ".pfm", Floats},
        {"hdr", ".hdr", Floats},
        {"exr", ".exr", Floats},
        {"jpeg 2000", ".jp2", AsIs, Variant{}.write, true},
        {"heic", ".heic", AsIs, HeifWriter("")},
        {"heic 10-bit", ".heic", SixteenBit, HeifWriter("-b 10")},
        {"avif", ".avif", AsIs, HeifWriter("-p chroma=420"), true},
        {"dicom", ".dcm", AsIs, WriteDicom},
        {"dicom grey", ".dcm", Grey, WriteDicom},
    };
}

// User plus system time of all children waited for so far; a difference between two calls measures
// the probes reaped in between.
double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One decode of `file` by the probe with `allowance` bytes; empty when it failed.
cv::Mat Probe(const std::string& probe, const std::string& file, std::uint64_t allowance)
{
    // The probe receives its address-space allowance, in bytes, as its argument.
    DecodeChild child(probe, {std::to_string(allowance)});
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return cv::Mat();
    }
    child.timeLimitScale = 4.0;  // a slow decode under the limit is still a decode
    LoadedImage loaded = child.Decode(fd, {});
    close(fd);
    return loaded.image;
}

bool Same(const cv::Mat& a, const cv::Mat& b)
{
    // Exact equality: an empty decode never matches, and one differing sample in any channel makes
    // the largest absolute difference nonzero.
    return !a.empty() && a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// One table line: the measured need and CPU time beside the allowance and CPU limit that the
// decode plan grants for the same file.
struct Row {
    std::string variant;
    std::string size;
    double megapixels = 0;
    std::uint64_t declared = 0;
    double fileMB = 0;
    double needMiB = 0;
    double allowanceMiB = 0;
    double cpuMs = 0;
    double cpuLimitMs = 0;
};

}  // namespace
}  // namespace vitralis::bench

int main(int argc, char** argv)
{
    using namespace vitralis::bench;
    if (argc < 2) {
        std::fprintf(stderr, "usage: decode_margin_bench PROBE [--large] [--only=FORMAT] [PHOTO]\n");
        return 2;
    }
    const std::string probe = argv[1];
    bool large = false;
    std::string only;  // formats whose name begins so; all when empty
    std::string photoName = kDefaultPhoto;
    // Arguments after the probe may come in any order; anything that is not a known option is
    // taken as the photograph, the last one winning.
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--large") {
            large = true;
        } else if (argument.rfind("--only=", 0) == 0) {
            only = argument.substr(7);
        } else {
            photoName = argument;
        }
    }
    const cv::Mat photo = cv::imread(photoName, cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "cannot read %s\n", photoName.c_str());
        return 1;
    }
    std::vector<std::pair<std::string, cv::Mat>> sizes;
    {
        cv::Mat small;
        // INTER_AREA for the reduction to 640 x 480, INTER_CUBIC for the twofold enlargement; the
        // small size ignores the photograph's aspect ratio.
        cv::resize(photo, small, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
        sizes.emplace_back("small", small);
        sizes.emplace_back("photo", photo);
        if (large) {
            cv::Mat twice;
            cv::resize(photo, twice, cv::Size(), 2, 2, cv::INTER_CUBIC);
            sizes.emplace_back("twice", twice);
        }
    }
    const std::string scratch = BenchScratchDirectory();

    // What a child costs in CPU time to start and answer, taken off each decode's time.
    double startCpu = 0;
    {
        const std::string tiny = scratch + "/tiny.png";
        // An 8 x 8 picture decodes in next to no time, so five probes of it average out to the
        // cost of starting a child and reading its answer.
        cv::imwrite(tiny, cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)));
        const double before = ChildrenCpuSeconds();
        constexpr int kStarts = 5;
        for (int k = 0; k < kStarts; ++k) {
            Probe(probe, tiny, 256 * kMiB);
        }
        startCpu = (ChildrenCpuSeconds() - before) / kStarts;
    }

    std::vector<Row> rows;
    std::printf("%-17s %-11s %7s %5s %8s %9s %10s %9s %7s %9s %8s %9s\n", "format", "size", "Mpx", "decl",
                "file MB", "need MiB", "need B/px", "allow MiB", "allow/", "CPU ms", "ns/px", "CPU limit");
    std::printf("%-17s %-11s %7s %5s %8s %9s %10s %9s %7s %9s %8s %9s\n", "", "", "", "", "", "", "", "",
                "need", "", "", "ms");
    for (const Variant& variant : Variants()) {
        // rfind at position 0 is a prefix test; an empty `only` is a prefix of every name.
        if (std::string(variant.name).rfind(only, 0) != 0) {
            continue;
        }
        for (const auto& [sizeName, image] : sizes) {
            if (variant.slowToWrite && sizeName == "twice") {
                continue;
            }
            // All variants with one extension share one file name, each overwriting the last
            // before it is measured.
            const std::string file = scratch + "/picture" + variant.extension;
            // A writer that fails, for instance when heif-enc cannot run, leaves the pair out with
            // a note and no row.
            if (!variant.write(file, variant.convert(image))) {
                std::printf("%-17s %-11s not written\n", variant.name, sizeName.c_str());
                continue;
            }
            Row row;
            row.variant = variant.name;
            row.size = std::to_string(image.cols) + "x" + std::to_string(image.rows);
            row.megapixels = static_cast<double>(image.total()) / 1e6;
            const vitralis::ImageHeader header = vitralis::ReadImageHeader(file);
            // The plan built from the file's header supplies the allowance and CPU limit that the
            // measured need and time are set against.
            const protocol::DecodePlan plan = protocol::PlanFor(header);
            row.declared = plan.declaredPixels;
            struct stat status {};
            stat(file.c_str(), &status);
            row.fileMB = static_cast<double>(status.st_size) / 1e6;
            const std::uint64_t allowance = protocol::DecodeAddressSpaceAllowance(plan);
            row.allowanceMiB = static_cast<double>(allowance) / static_cast<double>(kMiB);
            row.cpuLimitMs = static_cast<double>(protocol::DecodeCpuLimit(plan).count());

            // Ample room: the reference pixels and the decode's CPU time.
            const std::uint64_t pixels = image.total();
            // 64 bytes a pixel plus 1 GiB: for 640 x 480 that is 19,660,800 + 1,073,741,824 bytes,
            // 1042.75 MiB, which the bisection below starts from as 1042.
            std::uint64_t high = 64 * pixels + 1024 * kMiB;
            const double before = ChildrenCpuSeconds();
            const cv::Mat reference = Probe(probe, file, high);
            // The averaged start cost is taken off, and a value below zero from measuring noise is
            // shown as 0.
            row.cpuMs = std::max(0.0, (ChildrenCpuSeconds() - before - startCpu) * 1000);
            if (reference.empty()) {
                std::printf("%-17s %-11s not decoded even with %llu MiB\n", variant.name, row.size.c_str(),
                            static_cast<unsigned long long>(high / kMiB));
                std::fflush(stdout);
                continue;
            }
            // Bisection in MiB: `low` fails, `high` decodes.
            std::uint64_t low = 0;
            high /= kMiB;
            // Each probe halves the gap, so from 1042 about eleven probes settle the need to
            // within one MiB.
            while (high - low > 1) {
                const std::uint64_t middle = low + (high - low) / 2;
                if (Same(Probe(probe, file, middle * kMiB), reference)) {
                    high = middle;
                } else {
                    low = middle;
                }
            }
            // `high` is the least whole MiB in which a probe decoded the same pixels.
            row.needMiB = static_cast<double>(high);
            rows.push_back(row);
            std::printf("%-17s %-11s %7.2f %5s %8.1f %9.0f %10.2f %9.0f %7.2f %9.0f %8.1f %9.0f\n",
                        variant.name, row.size.c_str(), row.megapixels, row.declared > 0 ? "yes" : "no",
                        row.fileMB, row.needMiB,
                        row.needMiB * static_cast<double>(kMiB) / static_cast<double>(pixels),
                        row.allowanceMiB, row.allowanceMiB / row.needMiB, row.cpuMs,
                        row.cpuMs * 1e6 / static_cast<double>(pixels), row.cpuLimitMs);
            std::fflush(stdout);
        }
    }

    // need = slope x pixels + fixed, from the smallest and the largest size of each format.
    std::printf("\n%-17s %12s %10s %24s\n", "format", "slope B/px", "fixed MiB", "largest fitting now, Mpx");
    // For each format, pointers to its rows with the fewest and the most pixels; `rows` no longer
    // grows, so the pointers stay valid.
    std::map<std::string, std::pair<const Row*, const Row*>> ends;
    for (const Row& row : rows) {
        auto& [first, last] = ends[row.variant];
        if (first == nullptr || row.megapixels < first->megapixels) {
            first = &row;
        }
        if (last == nullptr || row.megapixels > last->megapixels) {
            last = &row;
        }
    }
    for (const Variant& variant : Variants()) {
        const auto found = ends.find(variant.name);
        // A format with only one size measured has the same row at both ends and so no slope.
        if (found == ends.end() || found->second.first == found->second.second) {
            continue;
        }
        const Row& a = *found->second.first;
        const Row& b = *found->second.second;
        // Slope in bytes a pixel from the two ends: needs of 20 and 100 MiB at 0.3072 and 12 Mpx
        // give 80 MiB over 11.69 Mpx, about 7.2 B/px, and a fixed part of 20 MiB less 0.3072 Mpx
        // at 7.2 B, about 17.9 MiB.
        const double slope =
            (b.needMiB - a.needMiB) * static_cast<double>(kMiB) / ((b.megapixels - a.megapixels) * 1e6);
        const double fixed = a.needMiB - slope * a.megapixels * 1e6 / static_cast<double>(kMiB);
        std::string fitting = "as large as declared";
        // When the largest file's header declares no pixel count, the room is the allowance of an
        // empty plan and (room - fixed) / slope gives the megapixels that still fit; otherwise the
        // text stays as it is.
        if (b.declared == 0) {
            const double room =
                static_cast<double>(protocol::DecodeAddressSpaceAllowance({})) / static_cast<double>(kMiB);
            fitting =
                std::to_string(static_cast<int>((room - fixed) * static_cast<double>(kMiB) / slope / 1e6));
        }
        std::printf("%-17s %12.2f %10.1f %24s\n", variant.name, slope, fixed, fitting.c_str());
    }
    return 0;
}
