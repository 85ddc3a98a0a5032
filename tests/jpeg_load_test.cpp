// JPEG files as cameras and print shops write them, through the real load path, against
// OpenCV's own reader: every EXIF orientation, and CMYK.
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "imagefiles/decode/load_image.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::TempDir;

// A CMYK JPEG written by libjpeg itself, with smooth ink ramps that differ per channel.
std::string CmykJpeg(int width, int height)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // libjpeg's standard error manager, which ends the process on a fatal error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    // Four channels in, with jpeg_set_defaults choosing the file's colour space from this setting.
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // One row buffer is reused for every scanline, four bytes per pixel in C, M, Y, K order.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 4);
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < width; ++x) {
            JSAMPLE* ink = &row[static_cast<std::size_t>(x) * 4];
            // Cyan runs from 0 to 255 across and magenta down; width and height must both be at
            // least 2 for these divisors.
            ink[0] = static_cast<JSAMPLE>(255 * x / (width - 1));
            ink[1] = static_cast<JSAMPLE>(255 * y / (height - 1));
            // At 40 x 24, yellow spans 128 - 35 = 93 to 128 + 60 = 188 and black spans 64 to 64 +
            // 124 = 188, so both stay within a byte.
            ink[2] = static_cast<JSAMPLE>(128 + 100 * (x - y) / (width + height));
            ink[3] = static_cast<JSAMPLE>(64 + 128 * (x + y) / (width + height));
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

TEST(JpegLoadTest, DecodesAsOpenCvReadsIt)
{
    // Stored 40 x 24, a gradient on each axis: every turn and mirror shows.
    const cv::Mat picture = testing::TestPicture(40, 24);
    struct Case {
        std::string name;
        std::string bytes;
        cv::Size size;  // as shown: orientations 5 to 8 turn the picture a quarter
    };
    std::vector<Case> cases;
    // Orientations 1 to 4 keep the stored 40 x 24, and 5 to 8 swap it.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        cases.push_back({"EXIF orientation " + std::to_string(orientation),
                         testing::JpegWithOrientation(picture, orientation),
                         orientation <= 4 ? cv::Size(40, 24) : cv::Size(24, 40)});
    }
    cases.push_back({"CMYK", CmykJpeg(40, 24), cv::Size(40, 24)});
    cases.push_back(
        {"CMYK, EXIF orientation 6", testing::WithExifOrientation(CmykJpeg(40, 24), 6), cv::Size(24, 40)});
    // APP1 blocks the library's parser reads after any six bytes: little-endian TIFF blocks, some
    // that it refuses or stops in before the orientation, some under another name than "Exif".
    const std::string orientation6("\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 12);
    const std::string badString("\x0e\x01\x02\0\x64\0\0\0\x0f\x27\0\0", 12);
    // A complete TIFF block whose one entry is orientation6. Only the blocks whose name the reader
    // accepts are expected to turn.
    const std::string turned6 = std::string("II*\0\x08\0\0\0\x01\0", 10) + orientation6;
    std::vector<uchar> encoded;
    // OpenCV's own encoding with no APP1 block, into which each block below is spliced.
    ASSERT_TRUE(cv::imencode(".jpg", picture, encoded));
    const std::string plain(encoded.begin(), encoded.end());
    const struct {
        const char* name;
        std::string app1;
        bool turned;
    } blocks[] = {
        {"EXIF without the TIFF mark", std::string("Exif\0\0II\0\0\x08\0\0\0\x01\0", 16) + orientation6,
         false},
        {"EXIF string out of range before the orientation",
         std::string("Exif\0\0", 6) + std::string("II*\0\x08\0\0\0\x02\0", 10) + badString + orientation6,
         false},
        {"EXIF named \"Exif\\0\\xFF\"", std::string("Exif\0\xFF", 6) + turned6, true},
        {"EXIF named in capitals", std::string("EXIF\0\0", 6) + turned6, true},
        {"EXIF block five bytes in", std::string("Exif\0", 5) + turned6, false},
    };
    for (const auto& b : blocks) {
        // The first block: 16 + 12 + 4 = 32 payload bytes, a length of 34, written as 0x00 0x22.
        const std::string payload = b.app1 + std::string(4, '\0');
        const std::size_t length = payload.size() + 2;
        // The APP1 block goes right after the first two bytes (SOI), ahead of everything OpenCV
        // wrote.
        cases.push_back({b.name,
                         plain.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) +
                             static_cast<char>(length & 0xFF) + payload + plain.substr(2),
                         b.turned ? cv::Size(24, 40) : cv::Size(40, 24)});
    }
    TempDir dir;
    // Every case reuses one file name and overwrites the last case's bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / "foto.jpg";
        testing::WriteBytes(file, c.bytes);
        // cv::imread applies the EXIF orientation itself. The size check just after separates a
        // case OpenCV does not read as expected from a loader fault.
        const cv::Mat reference = cv::imread(file, cv::IMREAD_COLOR);
        ASSERT_EQ(reference.size(), c.size) << "OpenCV's reader itself";
        const LoadedImage loaded = LoadSourceImage(file);
        ASSERT_EQ(loaded.failure, LoadedImage::Failure::None);
        // The load must give 8-bit, three-channel pixels equal to OpenCV's to the last value:
        // NORM_INF is the largest absolute difference.
        ASSERT_EQ(loaded.image.size(), reference.size());
        ASSERT_EQ(loaded.image.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(loaded.image, reference, cv::NORM_INF), 0);
    }
}

}  // namespace
}  // namespace vitralis
