/*
 * Helpers shared by the tests: a temporary folder that is removed with everything in it, sorted
 * folder listings, generated pictures, whole-file reads and writes, hand-built JPEG, PNG and GIF
 * bytes, and a small tmpfs that is mounted only when running as root. Listings are sorted so tests
 * can compare them with a fixed vector. An assertion inside a helper fails the running test but
 * returns only from that helper.
 */
#include "tests/test_files.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace vitralis::testing {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // mkdtemp rewrites the trailing XXXXXX in place, so afterwards the buffer itself holds the new
    // folder's name.
    std::string pattern = (fs::path(::testing::TempDir()) / "vitralis-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    // Each filesystem call takes this error code instead of throwing, so a failure during cleanup
    // leaves files behind rather than escaping the destructor.
    std::error_code ignored;
    // Permission rows may have left folders closed; reopen them so the removal can go through.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Names() const
{
    return NamesIn(path_);
}

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    // Every entry is listed, folders included, and this throws when the folder cannot be read.
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

cv::Mat NoiseImage(int width, int height, int type)
{
    cv::Mat image(height, width, type);
    cv::randu(image, 0, 256);
    return image;
}

cv::Mat TestPicture(int width, int height, int type)
{
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Blue ramps across, green ramps down and red repeats; at width 101, x = 50 gives blue
            // 255*50/100 = 127, and max(1, …) keeps a one-pixel side from dividing by zero.
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(255 * x / std::max(1, width - 1)),
                                                  static_cast<uchar>(255 * y / std::max(1, height - 1)),
                                                  static_cast<uchar>((x * 7 + y * 13) % 256));
        }
    }
    if (type != CV_8UC3) {
        cv::Mat converted;
        if (CV_MAT_CN(type) == 1) {
            cv::cvtColor(image, converted, cv::COLOR_BGR2GRAY);
        } else if (CV_MAT_CN(type) == 4) {
            cv::cvtColor(image, converted, cv::COLOR_BGR2BGRA);
        } else {
            converted = image;
        }
        if (CV_MAT_DEPTH(type) == CV_16U) {
            // Scaling by 257 maps 0..255 onto the full 16-bit range, so 255 becomes 65535.
            converted.convertTo(converted, type, 257.0);
        }
        return converted;
    }
    return image;
}

void WriteBytes(const std::string& fileName, const std::string& bytes)
{
    std::ofstream out(fileName, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A fatal gtest assertion here returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(out.good()) << fileName;
}

std::string ReadBytes(const std::string& fileName)
{
    std::error_code ignored;
    // A missing path or a folder reads as an empty string, the same as an empty file.
    if (!fs::is_regular_file(fileName, ignored)) {
        return {};
    }
    std::ifstream in(fileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& fileName)
{
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link still counts as existing.
    return fs::exists(fs::symlink_status(fileName, ignored));
}

void WritePicture(const std::string& fileName, const cv::Mat& image)
{
    ASSERT_TRUE(cv::imwrite(fileName, image)) << fileName;
}

std::string JpegWithOrientation(const cv::Mat& image, int orientation)
{
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
    return WithExifOrientation(std::string(jpeg.begin(), jpeg.end()), orientation);
}

std::string WithExifOrientation(const std::string& jpeg, int orientation)
{
    // APP1 "Exif": a little-endian TIFF header and one IFD entry, Orientation (0x0112) SHORT.
    const std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0", 2) +
                             std::string("\x12\x01\x03\0\x01\0\0\0", 8) +
                             std::string(1, static_cast<char>(orientation)) + std::string("\0\0\0", 3) +
                             std::string("\0\0\0\0", 4);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two length bytes but not the marker.
    const std::size_t length = payload.size() + 2;
    const std::string app1 = std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) +
                             static_cast<char>(length & 0xFF) + payload;
    // The new segment goes right after the two-byte start-of-image marker, ahead of every other
    // segment.
    return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

namespace {

std::string BigEndian32(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string Crc32(const std::string& data)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) {
            // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is xored in without a branch; this is the reflected CRC-32 that PNG
            // chunks carry.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return BigEndian32(crc ^ 0xFFFFFFFFu);
}

std::string PngChunk(const std::string& type, const std::string& data)
{
    // A PNG chunk is its big-endian data length, then type, data, and a CRC over type and data
    // only.
    return BigEndian32(static_cast<std::uint32_t>(data.size())) + type + data + Crc32(type + data);
}

}  // namespace

std::string PngDeclaring(unsigned width, unsigned height)
{
    const std::string ihdr = BigEndian32(width) + BigEndian32(height) + std::string("\x08\x02\0\0\0", 5);
    // A stored (uncompressed) zlib stream of a few zero bytes: far less than the declared rows.
    const std::string zlib =
        std::string("\x78\x01\x01\x10\x00\xEF\xFF", 7) + std::string(16, '\0') + std::string("\0\0\0\x01", 4);
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", zlib) +
           PngChunk("IEND", "");
}

std::string TinyGif()
{
    // The length is passed explicitly because the literal holds zero bytes, where a plain C string
    // would stop.
    return std::string(
        "GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xFF\xFF\xFF!\xF9\x04\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02"
        "D\x01\0;",
        43);
}

bool RunningAsRoot()
{
    return geteuid() == 0;
}

SmallDisk::SmallDisk(const std::string& folder) : folder_(folder)
{
    // Short-circuit order: nothing is created unless running as root, mkdir fails on a folder that
    // already exists, and a failed mount leaves the empty folder behind.
    mounted_ = RunningAsRoot() && mkdir(folder.c_str(), 0700) == 0 &&
               mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
}

SmallDisk::~SmallDisk()
{
    // Only what this object mounted is unmounted; the folder itself stays.
    if (mounted_) {
        umount(folder_.c_str());
    }
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Unlike NamesIn, this leaves out folders and other non-regular entries.
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vitralis::testing
