// The Deep Zoom pyramid: its layout, its tiles against the PNG of the same run, where its save
// puts things and what it refuses, and OpenSeadragon showing it in headless Chromium.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/headless_chromium.h"
#include "tests/run_program.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

int RunCli(const std::string& input, int patches, const std::string& output)
{
    const testing::ProgramRun run =
        testing::RunProgram({VITRALIS_CLI_PATH, "-q", "-n", std::to_string(patches), input, output});
    return run.exited ? run.status : -1;
}

// A picture whose patches differ strongly, so that a tile out of place shows.
cv::Mat Fixture()
{
    cv::Mat source = testing::TestPicture(240, 180);
    for (int y = 0; y < source.rows; ++y) {
        for (int x = 0; x < source.cols; ++x) {
            if ((x / 20 + y / 30) % 2 == 0) {
                source.at<cv::Vec3b>(y, x) = cv::Vec3b(255, 250, 240) - source.at<cv::Vec3b>(y, x) / 4;
            }
        }
    }
    return source;
}

double Psnr(const cv::Mat& a, const cv::Mat& b)
{
    return cv::PSNR(a, b);
}

// One run saved as a pyramid and as a PNG, N = 24: 2400 x 1800.
class Pyramid : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        testing::WritePicture(*dir_ / "fuente.png", Fixture());
        ASSERT_EQ(RunCli(*dir_ / "fuente.png", 24, *dir_ / "vitral.png"), 0);
        ASSERT_EQ(RunCli(*dir_ / "fuente.png", 24, *dir_ / "vitral.dzi"), 0);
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

TempDir* Pyramid::dir_ = nullptr;
cv::Mat* Pyramid::result_ = nullptr;

// The descriptor, then every level from 1 x 1 up: its size halved rounding up, its tiles 254
// pixels with a pixel of overlap on each side that has a neighbour, and nothing else.
TEST_F(Pyramid, LevelsAndTilesFollowTheLayout)
{
    const std::string descriptor = testing::ReadBytes(*dir_ / "vitral.dzi");
    for (const char* field : {"xmlns=\"http://schemas.microsoft.com/deepzoom/2008\"", "Format=\"jpeg\"",
                              "Overlap=\"1\"", "TileSize=\"254\"", "Height=\"1800\"", "Width=\"2400\""}) {
        EXPECT_NE(descriptor.find(field), std::string::npos) << field;
    }
    const std::string files = *dir_ / "vitral_files";
    std::vector<std::string> levels;
    cv::Size size(2400, 1800);
    for (int level = 12; level >= 0; --level) {
        levels.insert(levels.begin(), std::to_string(level));
        const int columns = (size.width + 253) / 254, rows = (size.height + 253) / 254;
        const std::string folder = files + "/" + std::to_string(level);
        EXPECT_EQ(testing::NamesIn(folder).size(), static_cast<std::size_t>(columns * rows)) << level;
        for (int column = 0; column < columns; ++column) {
            for (int row = 0; row < rows; ++row) {
                const int left = column == 0 ? 0 : column * 254 - 1, top = row == 0 ? 0 : row * 254 - 1;
                const int right = std::min(size.width, (column + 1) * 254 + 1);
                const int bottom = std::min(size.height, (row + 1) * 254 + 1);
                const cv::Mat tile =
                    cv::imread(folder + "/" + std::to_string(column) + "_" + std::to_string(row) + ".jpeg");
                ASSERT_EQ(tile.size(), cv::Size(right - left, bottom - top))
                    << level << " " << column << "_" << row;
            }
        }
        size = cv::Size((size.width + 1) / 2, (size.height + 1) / 2);
    }
    EXPECT_EQ(size, cv::Size(1, 1));
    std::vector<std::string> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(testing::NamesIn(files), sorted);
    EXPECT_EQ(testing::NamesIn(dir_->path()),
              (std::vector<std::string>{"fuente.png", "vitral.dzi", "vitral.png", "vitral_files"}));
}

// The full-size level put together from its tiles, each without its overlap, is the PNG up
// to JPEG's error; so is the level below, halved by area means.
TEST_F(Pyramid, LevelsPutTogetherAreThePngWithinJpegError)
{
    for (const int level : {12, 11}) {
        const cv::Size size = level == 12 ? cv::Size(2400, 1800) : cv::Size(1200, 900);
        cv::Mat whole(size, CV_8UC3, cv::Scalar(0, 0, 0));
        for (int column = 0; column * 254 < size.width; ++column) {
            for (int row = 0; row * 254 < size.height; ++row) {
                const cv::Mat tile =
                    cv::imread(*dir_ / ("vitral_files/" + std::to_string(level) + "/" +
                                        std::to_string(column) + "_" + std::to_string(row) + ".jpeg"));
                ASSERT_FALSE(tile.empty());
                const int skipX = column == 0 ? 0 : 1, skipY = row == 0 ? 0 : 1;
                const cv::Rect own(column * 254, row * 254, std::min(254, size.width - column * 254),
                                   std::min(254, size.height - row * 254));
                tile(cv::Rect(skipX, skipY, own.width, own.height)).copyTo(whole(own));
            }
        }
        cv::Mat expected = *result_;
        if (level == 11) {
            cv::resize(*result_, expected, size, 0, 0, cv::INTER_AREA);
        }
        // JPEG's error: what the same pixels lose in one JPEG of the tiles' quality.
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", expected, jpeg, {cv::IMWRITE_JPEG_QUALITY, 75});
        const double error = Psnr(cv::imdecode(jpeg, cv::IMREAD_COLOR), expected);
        EXPECT_GT(Psnr(whole, expected), error - 0.5) << level;
    }
}

// Serves a folder's files on loopback, one thread a connection. The page asks for /gate, which
// holds the page's load (and so the screenshot) until the page asks for /done.
class LoopbackServer {
public:
    explicit LoopbackServer(const std::string& folder) : folder_(folder)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 64) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        accepting_ = std::thread([this] {
            for (;;) {
                const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) {
                    return;
                }
                const std::lock_guard<std::mutex> lock(mutex_);
                workers_.emplace_back([this, connection] { Serve(connection); });
            }
        });
    }
    ~LoopbackServer()
    {
        Release();
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (accepting_.joinable()) {
            accepting_.join();
        }
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }
    int port() const { return port_; }
    bool released()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }

private:
    void Release()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        gate_.notify_all();
    }
    void Serve(int connection)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = read(connection, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        std::string body, type = "application/octet-stream";
        int status = 200;
        if (path == "/done") {
            Release();
            status = 204;
        } else if (path == "/gate") {
            std::unique_lock<std::mutex> lock(mutex_);
            gate_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; });
            body = testing::TinyGif();
            type = "image/gif";
        } else {
            body = path.find("..") == std::string::npos ? testing::ReadBytes(folder_ + path) : std::string();
            status = body.empty() ? 404 : 200;
            const std::string extension = fs::path(path).extension().string();
            type = extension == ".html"   ? "text/html"
                   : extension == ".js"   ? "text/javascript"
                   : extension == ".dzi"  ? "application/xml"
                   : extension == ".jpeg" ? "image/jpeg"
                                          : type;
        }
        const std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
                                  "\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body;
        std::size_t sent = 0;
        while (sent < reply.size()) {
            const ssize_t wrote = send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(wrote);
        }
        close(connection);
    }

    std::string folder_;
    int listener_ = -1;
    int port_ = 0;
    std::thread accepting_;
    std::mutex mutex_;
    std::condition_variable gate_;
    bool done_ = false;
    std::vector<std::thread> workers_;
};

// OpenSeadragon opens the pyramid served from loopback, and its whole view, once every tile
// it wants is drawn, is the PNG scaled down: compared after a blur, since the viewer blends
// levels with its own filter where the reference takes area means.
TEST_F(Pyramid, OpenSeadragonShowsTheWholePicture)
{
    fs::copy_file(VITRALIS_OPENSEADRAGON, *dir_ / "openseadragon.min.js",
                  fs::copy_options::overwrite_existing);
    testing::WriteBytes(*dir_ / "visor.html", R"(<!DOCTYPE html>
<html><body style="margin:0;background:#000;overflow:hidden">
<div id="v" style="position:absolute;left:0;top:0;width:400px;height:300px"></div>
<script src="openseadragon.min.js"></script>
<script>
const viewer = OpenSeadragon({id: "v", tileSources: "vitral.dzi", animationTime: 0, blendTime: 0,
  showNavigationControl: false, imageLoaderLimit: 64});
// The viewer's box has its own size, whatever the headless window's is until the shot.
viewer.addHandler("open", () => {
  const item = viewer.world.getItemAt(0);
  item.addHandler("fully-loaded-change", (e) => {
    if (e.fullyLoaded) {
      requestAnimationFrame(() => requestAnimationFrame(() => fetch("/done")));
    }
  });
});
</script>
<img src="/gate" alt="" style="display:none">
</body></html>
)");
    LoopbackServer server(dir_->path());
    ASSERT_NE(server.port(), 0);
    const testing::Screenshot shot = testing::TakeScreenshot(
        *dir_, "http://127.0.0.1:" + std::to_string(server.port()) + "/visor.html", 400, 300);
    ASSERT_TRUE(server.released()) << "the viewer never drew every tile";
    ASSERT_FALSE(shot.image.empty());
    cv::Mat expected;
    cv::resize(*result_, expected, shot.image.size(), 0, 0, cv::INTER_AREA);
    cv::Mat shown;
    cv::GaussianBlur(shot.image, shown, cv::Size(0, 0), 2);
    cv::GaussianBlur(expected, expected, cv::Size(0, 0), 2);
    EXPECT_GT(Psnr(shown, expected), 30);
}

// A NAME_files that is not the pyramid of an existing NAME.dzi is refused and left as it
// was; the pyramid of one is replaced whole.
TEST(PyramidSave, OnlyTheOldPyramidIsReplaced)
{
    TempDir dir;
    testing::WritePicture(dir / "fuente.png", Fixture());
    const struct {
        const char* name;
        bool descriptor;  // NAME.dzi is an earlier pyramid's
        bool link;        // NAME_files is a link to a folder
        bool replaced;
    } cases[] = {
        {"a folder of the user's", false, false, false},
        {"a link to a folder", true, true, false},
        {"an earlier pyramid", true, false, true},
    };
    for (const auto& c : cases) {
        TempDir out;
        const std::string files = out / "v_files";
        if (c.descriptor) {
            ASSERT_EQ(RunCli(dir / "fuente.png", 2, out / "v.dzi"), 0) << c.name;
        } else {
            fs::create_directory(files);
        }
        if (c.link) {
            fs::rename(files, out / "elsewhere");
            fs::create_directory_symlink("elsewhere", files);
        }
        testing::WriteBytes(files + "/mine.txt", "mío");
        const std::string before = testing::ReadBytes(out / "v.dzi");
        const int status = RunCli(dir / "fuente.png", 3, out / "v.dzi");
        if (c.replaced) {
            EXPECT_EQ(status, 0) << c.name;
            EXPECT_FALSE(testing::Exists(files + "/mine.txt")) << c.name;
            EXPECT_NE(testing::ReadBytes(out / "v.dzi").find("Width=\"300\""), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(status, 1) << c.name;
            EXPECT_EQ(testing::ReadBytes(files + "/mine.txt"), "mío") << c.name;
            EXPECT_EQ(testing::ReadBytes(out / "v.dzi"), before) << c.name;
            EXPECT_EQ(fs::is_symlink(files), c.link) << c.name;
        }
        for (const std::string& name : out.Names()) {
            EXPECT_NE(name[0], '.') << c.name << ": " << name;
        }
    }
}

// A hidden folder that a killed save left is removed by the next save into that folder; one
// whose save still holds its lock is not.
TEST(PyramidSave, AbandonedHiddenFoldersGoAtTheNextSave)
{
    TempDir dir;
    testing::WritePicture(dir / "fuente.png", Fixture());
    fs::create_directories(dir / ".a_files.vitralis-AbCd12/12");
    testing::WriteBytes(dir / ".a_files.vitralis-AbCd12/12/0_0.jpeg", "x");
    fs::create_directories(dir / ".b_files.vitralis-XyZw34");
    const int held = open((dir / ".b_files.vitralis-XyZw34").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ASSERT_EQ(RunCli(dir / "fuente.png", 2, dir / "c.dzi"), 0);
    close(held);
    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{".b_files.vitralis-XyZw34", "c.dzi", "c_files", "fuente.png"}));
}

// Interrupted halfway, a run leaves nothing: the hidden folder goes with the signal.
TEST(PyramidSave, AnInterruptedRunLeavesNothing)
{
    TempDir dir;
    testing::WritePicture(dir / "fuente.png", Fixture());
    for (const int signal : {SIGINT, SIGTERM}) {
        TempDir out;
        const std::string input = dir / "fuente.png", output = out / "v.dzi";
        const char* const arguments[] = {VITRALIS_CLI_PATH, "-q",           "-j",   "1", "-n", "200",
                                         input.c_str(),     output.c_str(), nullptr};
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, VITRALIS_CLI_PATH, nullptr, nullptr,
                              const_cast<char* const*>(arguments), environ),
                  0);
        // Until the hidden folder holds tiles.
        bool started = false;
        for (int wait = 0; wait < 600 && !started; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const std::string& name : out.Names()) {
                started = started || testing::NamesIn(out / name).size() > 0;
            }
        }
        EXPECT_TRUE(started);
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_TRUE(out.Names().empty()) << testing::NamesIn(out.path()).size();
    }
}

// A disk without room for the tiles: the run is told so, and the disk is left empty.
TEST(PyramidSave, AFullDiskLeavesNothing)
{
    TempDir dir;
    const std::string disk = dir / "disco";
    const testing::SmallDisk small(disk);
    if (!small.mounted()) {
        GTEST_SKIP() << "this machine does not let the test mount a small tmpfs (it needs root)";
    }
    testing::WritePicture(dir / "fuente.png", testing::NoiseImage(240, 180));
    EXPECT_EQ(RunCli(dir / "fuente.png", 30, disk + "/v.dzi"), 1);
    EXPECT_TRUE(testing::NamesIn(disk).empty());
}

}  // namespace
}  // namespace vitralis
