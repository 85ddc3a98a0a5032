// The source's RGB colour profile kept in every result format that holds one, read back by
// ImageMagick and exiftool; grey and CMYK profiles dropped; CICP colour made a profile.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "command/process_file_command.h"
#include "tests/heif_files.h"
#include "tests/run_program.h"
#include "tests/scripted_services.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::TempDir;

// From Debian's icc-profiles-free.
const char* const kAdobeRgb = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const char* const kGrey = "/usr/share/color/icc/Gray.icc";

const char* const kOutputs[] = {"png", "jpg", "tif", "webp"};

// Runs the command on `input` into `output`, at 3 patches a side.
bool RunCommand(const std::string& input, const std::string& output)
{
    testing::ScriptedServices services;
    services.openAnswer = input;
    services.saveAnswer = output;
    services.patchCount = 3;
    ProcessFileCommand command(services);
    return command.Run() == RunOutcome::Saved;
}

// The profile ImageMagick finds in `file`; empty when there is none.
std::string ProfileIn(const TempDir& dir, const std::string& file)
{
    const std::string extracted = dir / "extraido.icc";
    std::remove(extracted.c_str());
    testing::RunProgram({"/usr/bin/convert", file, extracted});
    return testing::ReadBytes(extracted);
}

std::string Exiftool(const std::string& tag, const std::string& file)
{
    return testing::RunProgram({"/usr/bin/exiftool", "-s3", "-" + tag, file}).output;
}

// The numbers exiftool prints for a tag, one after another.
std::vector<double> Numbers(const std::string& text)
{
    std::vector<double> numbers;
    std::istringstream in(text);
    for (double value = 0; in >> value;) {
        numbers.push_back(value);
    }
    return numbers;
}

// A JPEG APP2 segment of the profile, as one chunk of one, after the start marker.
std::string WithIccSegment(const std::string& jpeg, const std::string& profile)
{
    const std::string payload = std::string("ICC_PROFILE\0\x01\x01", 14) + profile;
    const std::size_t length = payload.size() + 2;
    return jpeg.substr(0, 2) + "\xFF\xE2" + static_cast<char>(length >> 8) +
           static_cast<char>(length & 0xFF) + payload + jpeg.substr(2);
}

std::string Encoded(const char* extension, const cv::Mat& image)
{
    std::vector<uchar> bytes;
    cv::imencode(extension, image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

TEST(ColourProfileTest, AnRgbProfileGoesFromEveryInputIntoEveryOutputThatHoldsOne)
{
    const TempDir dir;
    const std::string profile = testing::ReadBytes(kAdobeRgb);
    ASSERT_FALSE(profile.empty()) << kAdobeRgb;
    const cv::Mat picture = testing::TestPicture(40, 30);
    testing::WritePicture(dir / "plain.png", picture);
    // ImageMagick tags the pictures, so that reading them owes nothing to our own writers.
    std::vector<std::string> inputs;
    for (const char* extension : {"png", "jpg", "tif", "webp"}) {
        const std::string input = dir / (std::string("tagged.") + extension);
        ASSERT_TRUE(testing::RunProgram({"/usr/bin/convert", dir / "plain.png", "-profile", kAdobeRgb, input})
                        .exited);
        inputs.push_back(input);
    }
    testing::HeifSettings heif;
    heif.iccProfile = profile;
    testing::WriteBytes(dir / "tagged.heic", testing::EncodeHeif(picture, heif));
    inputs.push_back(dir / "tagged.heic");
    // A profile of over 64 KiB takes several JPEG segments.
    std::string large = profile;
    large.resize(150000, '\x5A');
    large[0] = 0;
    large[1] = static_cast<char>(150000 >> 16);
    large[2] = static_cast<char>((150000 >> 8) & 0xFF);
    large[3] = static_cast<char>(150000 & 0xFF);
    heif.iccProfile = large;
    testing::WriteBytes(dir / "large.heic", testing::EncodeHeif(picture, heif));

    for (const std::string& input : inputs) {
        for (const char* extension : kOutputs) {
            const std::string output = dir / (std::string("result.") + extension);
            SCOPED_TRACE(input + " -> " + output);
            ASSERT_TRUE(RunCommand(input, output));
            EXPECT_EQ(ProfileIn(dir, output), profile);
        }
    }
    for (const char* extension : {"jpg", "png", "tif"}) {
        const std::string output = dir / (std::string("large.") + extension);
        SCOPED_TRACE(output);
        ASSERT_TRUE(RunCommand(dir / "large.heic", output));
        EXPECT_EQ(ProfileIn(dir, output), large);
    }
    // The pixels are those of the same picture without a profile.
    for (const char* extension : {"png", "tif"}) {
        SCOPED_TRACE(extension);
        const std::string tagged = dir / (std::string("tagged-result.") + extension);
        const std::string plain = dir / (std::string("plain-result.") + extension);
        ASSERT_TRUE(RunCommand(dir / "tagged.png", tagged));
        ASSERT_TRUE(RunCommand(dir / "plain.png", plain));
        EXPECT_EQ(ProfileIn(dir, plain), "");
        EXPECT_EQ(cv::norm(cv::imread(tagged), cv::imread(plain), cv::NORM_INF), 0.0);
    }
}

// Only an RGB profile describes the BGR result: a grey or CMYK one, or none, gives none.
TEST(ColourProfileTest, GreyAndCmykProfilesAreDropped)
{
    const TempDir dir;
    const std::string jpeg = Encoded(".jpg", testing::TestPicture(40, 30));
    std::string cmyk = testing::ReadBytes(kAdobeRgb);
    ASSERT_GE(cmyk.size(), 128u);
    cmyk.replace(16, 4, "CMYK");
    const std::string grey = testing::ReadBytes(kGrey);
    ASSERT_FALSE(grey.empty()) << kGrey;
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"grey profile", WithIccSegment(jpeg, grey)},
        {"CMYK profile", WithIccSegment(jpeg, cmyk)},
        {"profile cut short", WithIccSegment(jpeg, testing::ReadBytes(kAdobeRgb).substr(0, 300))},
        {"no profile", jpeg},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::WriteBytes(dir / "entrada.jpg", row.bytes);
        for (const char* extension : kOutputs) {
            const std::string output = dir / (std::string("result.") + extension);
            ASSERT_TRUE(RunCommand(dir / "entrada.jpg", output)) << extension;
            EXPECT_EQ(ProfileIn(dir, output), "") << extension;
        }
    }
}

// CICP colour is a profile with the same primaries and white point, as exiftool reads it
// (adapted to D50, as ICC profiles store them).
TEST(ColourProfileTest, CicpColourOfHeicAndAvifGetsTheMatchingProfile)
{
    const TempDir dir;
    const struct {
        const char* name;
        bool avif;
        int primaries;
        const char* description;
        std::vector<double> redColumn;
    } rows[] = {
        {"HEIC in Display P3", false, 12, "Display P3\n", {0.51512, 0.2412, -0.00105}},
        {"AVIF in Display P3", true, 12, "Display P3\n", {0.51512, 0.2412, -0.00105}},
        {"HEIC in sRGB", false, 1, "sRGB\n", {0.43607, 0.22249, 0.01392}},
        {"AVIF with unspecified colour", true, 0, "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::HeifSettings settings;
        settings.avif = row.avif;
        settings.colourPrimaries = row.primaries;
        const std::string input = dir / (row.avif ? "foto.avif" : "foto.heic");
        testing::WriteBytes(input, testing::EncodeHeif(testing::TestPicture(40, 30), settings));
        const std::string output = dir / "result.png";
        ASSERT_TRUE(RunCommand(input, output));
        EXPECT_EQ(Exiftool("ProfileDescription", output), row.description);
        const std::vector<double> red = Numbers(Exiftool("RedMatrixColumn", output));
        ASSERT_EQ(red.size(), row.redColumn.size());
        for (std::size_t k = 0; k < red.size(); ++k) {
            EXPECT_NEAR(red[k], row.redColumn[k], 0.0005);  // the primaries come as floats
        }
    }
}

}  // namespace
}  // namespace vitralis
