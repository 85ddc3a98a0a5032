// Results written band by band while they are drawn: the pixels, the atomic save around
// them, and the refusals that come before the run.
#include "imagefiles/save/streamed_save.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "command/messages.h"
#include "command/process_file_command.h"
#include "imagefiles/writers/make_band_writer.h"
#include "tests/run_program.h"
#include "tests/scripted_services.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::ScriptedServices;
using testing::TempDir;
using Log = std::vector<std::string>;

const std::string kWriteMessage = std::string("message ") + messages::kCannotWrite;

// The temporary files a save left or keeps beside `target` in `dir`.
std::vector<std::string> TemporariesOf(const TempDir& dir, const std::string& target)
{
    std::vector<std::string> found;
    for (const std::string& name : dir.Names()) {
        if (name.rfind("." + target + "-", 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// The files of `dir` this process holds open without a name there, as an unnamed file is
// until it replaces its target: "/proc/self/fd" shows it as "<dir>/#<inode> (deleted)", once
// for each of its descriptors.
std::size_t UnnamedFilesOpenIn(const TempDir& dir)
{
    const std::string prefix = std::filesystem::canonical(dir.path()).string() + "/#";
    const std::string suffix = " (deleted)";
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        const std::string link = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (link.rfind(prefix, 0) == 0 && link.size() > suffix.size() &&
            link.compare(link.size() - suffix.size(), suffix.size(), suffix) == 0) {
            files.insert(link);
        }
    }
    return files.size();
}

// Band counts and patch heights that are not round: 7 bands of 56 rows, 3 of 62.
TEST(StreamedSave, LosslessFormatsDecodeToTheComposedPixels)
{
    const struct {
        cv::Size picture;
        int n;
    } fixtures[] = {{{101, 57}, 7}, {{37, 23}, 3}};
    for (const char* extension : {".bmp", ".dib", ".png", ".tif", ".tiff", ".BMP"}) {
        for (const auto& fixture : fixtures) {
            SCOPED_TRACE(std::string(extension) + " N=" + std::to_string(fixture.n));
            TempDir dir;
            const cv::Mat picture = testing::TestPicture(fixture.picture.width, fixture.picture.height);
            testing::WritePicture(dir / "entrada.png", picture);
            const std::string target = std::string("salida") + extension;
            testing::WriteBytes(dir / target, "contenido anterior");
            ScriptedServices services;
            services.openAnswer = dir / "entrada.png";
            services.saveAnswer = dir / target;
            services.patchCount = fixture.n;
            // A streamed file is open from the first patch on, without a name a user could
            // find in the folder (the load's own dispatches, while the decode child works,
            // come before it).
            std::vector<std::size_t> named;
            std::vector<std::size_t> unnamed;
            services.onDispatch = [&] {
                if (services.progress >= 0) {
                    named.push_back(TemporariesOf(dir, target).size());
                    unnamed.push_back(UnnamedFilesOpenIn(dir));
                }
            };
            ProcessFileCommand command(services);
            ASSERT_EQ(command.Run(), RunOutcome::Saved);

            const cv::Mat expected = ComposePatchwork(picture, fixture.n);
            const cv::Mat saved = cv::imread(dir / target, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(saved.size(), expected.size());
            ASSERT_EQ(saved.type(), expected.type());
            EXPECT_EQ(cv::norm(saved, expected, cv::NORM_INF), 0);
            EXPECT_EQ(dir.Names(), (std::vector<std::string>{"entrada.png", target}));
            // One temporary file at every patch; in the target's place by the dispatch after the save.
            const std::size_t dispatches = static_cast<std::size_t>(fixture.n * fixture.n) + 1;
            std::vector<std::size_t> expectedUnnamed(dispatches - 1, 1);
            expectedUnnamed.push_back(0);
            EXPECT_EQ(unnamed, expectedUnnamed);
            EXPECT_EQ(named, std::vector<std::size_t>(dispatches, 0));
        }
    }
}

// Runs the command in a helper process under a file-size limit, which stands for a disk that
// fills up during the run; the helper reports what it saw.
TEST(StreamedSave, FullDiskDuringTheRunKeepsTheOldFileAndFinishesTheRun)
{
    for (const char* extension : {".bmp", ".png", ".tif"}) {
        SCOPED_TRACE(extension);
        TempDir dir;
        testing::WritePicture(dir / "entrada.png", testing::TestPicture(64, 48));
        const std::string target = std::string("salida") + extension;
        testing::WriteBytes(dir / target, "contenido anterior");
        // N = 12, 1200 x 900: 3.2 MB of pixels, far past the limit.
        const testing::ProgramRun run =
            testing::RunProgram({VITRALIS_FILE_SIZE_LIMITED, std::to_string(64 * 1024), "command",
                                 dir / "entrada.png", dir / target, "12"});
        ASSERT_TRUE(run.exited && run.status == 0) << "the helper failed";
        EXPECT_EQ(run.output, "write failed: yes\n"
                              "progress: 100\n"
                              "write messages: 1\n"
                              "patches previewed: 144\n"
                              "preview finished: yes\n"
                              "temporary file at the last dispatch: no\n");
        EXPECT_EQ(testing::ReadBytes(dir / target), "contenido anterior");
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"entrada.png", target}));
    }
}

// Sizes the format cannot store and disks without room for a file of known size are
// refused before the first patch, with the write message, and nothing is left behind.
TEST(StreamedSave, WhatCanBeKnownBeforeTheRunRefusesItBeforeTheFirstPatch)
{
    const struct {
        const char* name;
        const char* extension;
        int n;
    } cases[] = {
        {"a BMP past 4 GiB: 44000 x 33000", ".bmp", 440},
        {"a JPEG past 65 500 px a side: 65600 x 49200", ".jpg", 656},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testing::WritePicture(dir / "entrada.png", testing::TestPicture(64, 48));
        const std::string target = std::string("salida") + c.extension;
        testing::WriteBytes(dir / target, "contenido anterior");
        ScriptedServices services;
        services.openAnswer = dir / "entrada.png";
        services.saveAnswer = dir / target;
        services.patchCount = c.n;
        ProcessFileCommand command(services);
        EXPECT_EQ(command.Run(), RunOutcome::WriteFailed);
        EXPECT_EQ(services.log, (Log{"open", "save", "count", kWriteMessage}));
        EXPECT_EQ(testing::ReadBytes(dir / target), "contenido anterior");
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"entrada.png", target}));
    }
}

TEST(StreamedSave, RoomOnTheDiskIsCheckedWhereTheFileSizeIsKnown)
{
    const int width = 300;
    const int height = 225;
    TempDir scratch;
    const std::optional<std::uint64_t> size = KnownFileSize(OutputFormatOf(".bmp"), width, height, CV_8UC3);
    ASSERT_TRUE(size.has_value());
    const struct {
        const char* name;
        std::optional<std::uint64_t> room;
        StreamedSave::Status status;
    } rows[] = {
        {"one byte short", *size - 1, StreamedSave::Status::Refused},
        {"exactly enough", *size, StreamedSave::Status::Writing},
        {"room unknown", std::nullopt, StreamedSave::Status::Writing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        testing::WriteBytes(dir / "salida.bmp", "contenido anterior");
        {
            StreamedSave save(dir / "salida.bmp", OutputFormatOf(".bmp"), width, height, CV_8UC3, {},
                              [&](int) { return row.room; });
            EXPECT_EQ(save.status(), row.status);
            if (row.status == StreamedSave::Status::Refused) {
                EXPECT_EQ(dir.Names(), std::vector<std::string>{"salida.bmp"})
                    << "refused, but a file is left";
            }
        }
        // Abandoned before the end: the target is as it was.
        EXPECT_EQ(testing::ReadBytes(dir / "salida.bmp"), "contenido anterior");
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"salida.bmp"});
    }
}

// Through the command on a real small disk: a tmpfs mounted for this test only.
TEST(StreamedSave, SmallDiskIsRefusedBeforeTheRun)
{
    TempDir dir;
    const std::string disk = dir / "disco";
    const testing::SmallDisk small(disk);
    if (!small.mounted()) {
        GTEST_SKIP() << "this machine does not let the test mount a small tmpfs (it needs root)";
    }
    testing::WritePicture(dir / "entrada.png", testing::TestPicture(64, 48));
    const std::string target = disk + "/salida.bmp";
    testing::WriteBytes(target, "contenido anterior");
    ScriptedServices services;
    services.openAnswer = dir / "entrada.png";
    services.saveAnswer = target;
    services.patchCount = 10;  // a 2.25 MB file on a 1 MB disk
    ProcessFileCommand command(services);
    const RunOutcome outcome = command.Run();
    EXPECT_EQ(outcome, RunOutcome::WriteFailed);
    EXPECT_EQ(services.log, (Log{"open", "save", "count", kWriteMessage}));
    EXPECT_EQ(testing::ReadBytes(target), "contenido anterior");
    EXPECT_EQ(testing::NamesIn(disk), std::vector<std::string>{"salida.bmp"});
}

}  // namespace
}  // namespace vitralis
