// The self-contained page: its title's escaping, its save, and what headless Chromium shows of
// it, compared with the PNG of the same run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imagefiles/save/page_save.h"
#include "imagefiles/writers/patchwork_page.h"
#include "tests/headless_chromium.h"
#include "tests/run_program.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::TempDir;

TEST(PageTitle, MarkupAndBrokenTextAreEscaped)
{
    const struct {
        const char* name;
        std::string text;
        std::string escaped;
    } cases[] = {
        {"markup", "<script>alert(1)</script>.png", "&lt;script&gt;alert(1)&lt;/script&gt;.png"},
        {"quotes and ampersands", "a\"b'c&d.png", "a&quot;b&#39;c&amp;d.png"},
        {"UTF-8 kept", "montaña 日本.png", "montaña 日本.png"},
        {"a stray byte",
         "a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"an overlong slash",
         "a\xC0\xAF"
         "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
        {"a cut sequence", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a control character", "a\nb",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeHtml(c.text), c.escaped) << c.name;
    }
}

PatchworkPieces SmallPieces(int patchCount)
{
    PatchworkPieces pieces;
    pieces.tile = testing::TestPicture(100, 20);
    pieces.patchCount = patchCount;
    pieces.offsets.resize(static_cast<std::size_t>(patchCount) * patchCount * 3);
    cv::RNG random(7);
    for (std::int16_t& offset : pieces.offsets) {
        offset = static_cast<std::int16_t>(random.uniform(-255, 256));
    }
    return pieces;
}

TEST(PageText, ANameCannotAddMarkupOrScript)
{
    const std::string page = PatchworkPage(SmallPieces(2), "x</title><script>alert(1)</script>@PATCHES@.png");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.find("alert(1)</script>"), std::string::npos);
    EXPECT_EQ(page.find("</title><script>"), std::string::npos);
    EXPECT_NE(page.find("<title>x&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;@PATCHES@.png"),
              std::string::npos);
}

TEST(PageText, PiecesThatMakeNoPatchworkGiveNoPage)
{
    PatchworkPieces tooFew = SmallPieces(3);
    tooFew.offsets.pop_back();
    PatchworkPieces outOfRange = SmallPieces(3);
    outOfRange.offsets[4] = 256;
    PatchworkPieces grey = SmallPieces(3);
    grey.tile = cv::Mat(20, 100, CV_8UC1, cv::Scalar(9));
    for (const PatchworkPieces* pieces : {&tooFew, &outOfRange, &grey}) {
        EXPECT_TRUE(PatchworkPage(*pieces, "a").empty());
    }
}

// The page's embedded tile, as the PNG file it carries.
std::string EmbeddedTile(const std::string& page)
{
    const std::string start = "id=\"tesela\" hidden alt=\"\" src=\"data:image/png;base64,";
    const std::size_t from = page.find(start);
    if (from == std::string::npos) {
        return {};
    }
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (std::size_t at = from + start.size(); at < page.size() && page[at] != '"' && page[at] != '='; ++at) {
        bits = (bits << 6) | static_cast<unsigned>(alphabet.find(page[at]));
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return bytes;
}

// A picture with a colour profile gives a page whose picture carries it, so that the browser
// shows it colour-managed; one without gives a page without.
TEST(PageText, TheTileCarriesThePicturesColourProfile)
{
    TempDir dir;
    const std::string profile = testing::ReadBytes("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
    ASSERT_FALSE(profile.empty()) << "icc-profiles-free is not installed";
    PatchworkPieces pieces = SmallPieces(2);
    pieces.iccProfile.assign(profile.begin(), profile.end());
    for (const bool withProfile : {true, false}) {
        SCOPED_TRACE(withProfile ? "with a profile" : "without");
        if (!withProfile) {
            pieces.iccProfile.clear();
        }
        const std::string tile = EmbeddedTile(PatchworkPage(pieces, "a"));
        ASSERT_FALSE(tile.empty());
        testing::WriteBytes(dir / "tesela.png", tile);
        const cv::Mat decoded = cv::imread(dir / "tesela.png", cv::IMREAD_UNCHANGED);
        ASSERT_EQ(decoded.size(), pieces.tile.size());
        EXPECT_EQ(cv::norm(decoded, pieces.tile, cv::NORM_INF), 0.0);  // pixels unchanged
        const std::string extracted = dir / "perfil.icc";
        std::remove(extracted.c_str());
        testing::RunProgram({"/usr/bin/convert", dir / "tesela.png", extracted});
        EXPECT_EQ(testing::ReadBytes(extracted), withProfile ? profile : std::string());
    }
}

TEST(PageSave, AFolderThatIsNotThereIsToldBeforeTheRun)
{
    TempDir dir;
    const PageSave save(dir / "falta/salida.html");
    EXPECT_EQ(save.failure(), SaveFailure::FolderMissing);
    EXPECT_TRUE(dir.Names().empty());
}

// Random offsets squeeze to nothing, so the page outgrows the 1 MiB disk: the old file stays
// and nothing is left beside it.
TEST(PageSave, AFullDiskLeavesTheOldFileAndNothingElse)
{
    TempDir dir;
    const std::string disk = dir / "disco";
    const testing::SmallDisk small(disk);
    if (!small.mounted()) {
        GTEST_SKIP() << "this machine does not let the test mount a small tmpfs (it needs root)";
    }
    const std::string target = disk + "/salida.html";
    testing::WriteBytes(target, "contenido anterior");
    PageSave save(target);
    ASSERT_EQ(save.failure(), SaveFailure::None);
    EXPECT_FALSE(save.Commit(SmallPieces(400), "a.png"));
    EXPECT_EQ(save.failure(), SaveFailure::DiskFull);
    EXPECT_EQ(testing::ReadBytes(target), "contenido anterior");
    EXPECT_EQ(testing::NamesIn(disk), std::vector<std::string>{"salida.html"});
}

// The browser's canvas below the page's 32-pixel bar.
constexpr int kCanvasWidth = 400;
constexpr int kCanvasHeight = 300;
constexpr int kBarHeight = 32;
const cv::Vec3b kBackground(51, 51, 51);

struct Shot {
    cv::Mat canvas;      // BGR, kCanvasWidth x kCanvasHeight
    std::string netLog;  // what the browser's network stack saw
};

Shot Screenshot(const TempDir& dir, const std::string& page, const std::string& fragment)
{
    const testing::Screenshot shot =
        testing::TakeScreenshot(dir, "file://" + page + fragment, kCanvasWidth, kCanvasHeight + kBarHeight);
    return {shot.image.empty() ? cv::Mat() : shot.image.rowRange(kBarHeight, shot.image.rows).clone(),
            shot.netLog};
}

// Screen pixel s shows the result from centre + (s - extent / 2) / zoom on.
int ResultAt(double centre, int s, int extent, double zoom)
{
    return static_cast<int>(std::floor(centre + (s + 0.5 - extent / 2.0) / zoom));
}

// A patchwork with strong shifts between neighbouring patches, so that sums saturate and
// the offsets' differences take the page's long codes.
class PageInBrowser : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        cv::Mat source = testing::TestPicture(240, 180);
        for (int y = 0; y < source.rows; ++y) {
            for (int x = 0; x < source.cols; ++x) {
                if ((x / 10 + y / 15) % 2 == 0) {
                    source.at<cv::Vec3b>(y, x) = cv::Vec3b(255, 250, 240) - source.at<cv::Vec3b>(y, x) / 8;
                } else {
                    source.at<cv::Vec3b>(y, x) /= 6;
                }
            }
        }
        testing::WritePicture(*dir_ / "fuente.png", source);
        for (const char* output : {"vitral.png", "vitral.html"}) {
            const testing::ProgramRun run = testing::RunProgram(
                {VITRALIS_CLI_PATH, "-q", "-n", "24", *dir_ / "fuente.png", *dir_ / output});
            ASSERT_TRUE(run.exited && run.status == 0) << output;
        }
        result_ = new cv::Mat(cv::imread(*dir_ / "vitral.png", cv::IMREAD_COLOR));
    }
    static void TearDownTestSuite()
    {
        delete result_;
        delete dir_;
    }

    static TempDir* dir_;
    static cv::Mat* result_;
};

TempDir* PageInBrowser::dir_ = nullptr;
cv::Mat* PageInBrowser::result_ = nullptr;

// At 1:1 and closer each screen pixel is the result pixel under its centre, byte for byte;
// outside the result, the page's background. The browser asks the network for nothing.
TEST_F(PageInBrowser, CloseViewsShowTheSavedPixelsExactly)
{
    ASSERT_EQ(result_->size(), cv::Size(2400, 1800));
    const struct {
        const char* name;
        double x, y, zoom;
    } views[] = {
        {"1:1 inside", 1234, 777, 1},
        {"1:1 over the top left corner", 100, 60, 1},
        {"3:1 across patches", 1001, 899, 3},
    };
    for (const auto& v : views) {
        char fragment[96];
        std::snprintf(fragment, sizeof fragment, "#x=%g&y=%g&zoom=%g", v.x, v.y, v.zoom);
        const Shot shot = Screenshot(*dir_, *dir_ / "vitral.html", fragment);
        ASSERT_FALSE(shot.canvas.empty()) << v.name;
        int wrong = 0;
        for (int sy = 0; sy < kCanvasHeight; ++sy) {
            const int y = ResultAt(v.y, sy, kCanvasHeight, v.zoom);
            for (int sx = 0; sx < kCanvasWidth; ++sx) {
                const int x = ResultAt(v.x, sx, kCanvasWidth, v.zoom);
                const bool inside = x >= 0 && y >= 0 && x < result_->cols && y < result_->rows;
                const cv::Vec3b expected = inside ? result_->at<cv::Vec3b>(y, x) : kBackground;
                wrong += shot.canvas.at<cv::Vec3b>(sy, sx) != expected;
            }
        }
        EXPECT_EQ(wrong, 0) << v.name;
        // Requests of the browser's own have no origin; one of the page's would.
        EXPECT_NE(shot.netLog.find("\"initiator\""), std::string::npos) << "no network log";
        EXPECT_EQ(shot.netLog.find("\"initiator\":\"null\""), std::string::npos) << v.name;
        EXPECT_EQ(shot.netLog.find("\"initiator\":\"file"), std::string::npos) << v.name;
    }
}

// Zoomed out, each screen pixel is the mean of the part of the result it covers, as an area
// resize of the same part gives, within rounding: at a fraction of pixels (0.4) and with no
// fragment, which shows the whole picture.
TEST_F(PageInBrowser, FarViewsShowAreaMeans)
{
    const struct {
        const char* name;
        std::string fragment;
        cv::Rect covered;
    } views[] = {
        {"0.4", "#x=1200&y=900&zoom=0.4", cv::Rect(700, 525, 1000, 750)},
        {"the whole picture", "", cv::Rect(0, 0, 2400, 1800)},
    };
    for (const auto& v : views) {
        const Shot shot = Screenshot(*dir_, *dir_ / "vitral.html", v.fragment);
        ASSERT_FALSE(shot.canvas.empty()) << v.name;
        cv::Mat expected;
        cv::resize((*result_)(v.covered), expected, shot.canvas.size(), 0, 0, cv::INTER_AREA);
        cv::Mat difference;
        cv::absdiff(shot.canvas, expected, difference);
        double worst = 0;
        cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
        EXPECT_LE(worst, 1) << v.name;
    }
}

}  // namespace
}  // namespace vitralis
