#include "command/process_file_command.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "command/failure_details.h"
#include "command/messages.h"
#include "imagefiles/writers/encoder_memory.h"
#include "imagefiles/writers/opencv_codecs.h"
#include "platform/memory_budget.h"
#include "tests/address_space_limit.h"
#include "tests/scripted_services.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

using testing::LoggingPreview;
using testing::ScriptedServices;
using testing::TempDir;
using Log = std::vector<std::string>;

const std::string kReadMessage = std::string("message ") + messages::kCannotRead;
const std::string kWriteMessage = std::string("message ") + messages::kCannotWrite;

// Progress as a run of `n` x `n` patches reports it, without repeats, then the final 100.
Log ProgressOf(int n)
{
    Log log;
    int last = -1;
    for (int k = 0; k < n * n; ++k) {
        const int position = k * 100 / (n * n);
        if (position != last) {
            log.push_back("progress " + std::to_string(position));
        }
        last = position;
    }
    return log;
}

Log Concat(Log head, const Log& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class ProcessFileCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        input = dir / "entrada.png";
        picture = testing::TestPicture(8, 6);
        testing::WritePicture(input, picture);
        services.openAnswer = input;
        services.saveAnswer = dir / "salida.png";
    }

    TempDir dir;
    std::string input;
    cv::Mat picture;
    ScriptedServices services;
    LoggingPreview preview{services.log};
};

TEST_F(ProcessFileCommandTest, CancelledOpenDialogDoesNothing)
{
    services.openAnswer.reset();
    ProcessFileCommand command(services, &preview);
    EXPECT_EQ(command.Run(), RunOutcome::Cancelled);
    EXPECT_EQ(services.log, Log{"open"});
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"entrada.png"});
}

TEST_F(ProcessFileCommandTest, UnreadableFileShowsTheReadMessageAndAsksNothingMore)
{
    testing::WriteBytes(dir / "nota.png", "esto no es una imagen\n");
    services.openAnswer = dir / "nota.png";
    ProcessFileCommand command(services, &preview);
    EXPECT_EQ(command.Run(), RunOutcome::ReadFailed);
    EXPECT_EQ(services.log, (Log{"open", kReadMessage}));
    EXPECT_EQ(services.details, Log{UnreadableDetail(UnreadableReason::NotAPicture, dir / "nota.png")});
}

TEST_F(ProcessFileCommandTest, CancelledSaveDialogShowsNothingAndStartsNoPreview)
{
    services.saveAnswer.reset();
    ProcessFileCommand command(services, &preview);
    EXPECT_EQ(command.Run(), RunOutcome::Cancelled);
    EXPECT_EQ(services.log, (Log{"open", "save"}));
    EXPECT_EQ(preview.patches, 0);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"entrada.png"});
}

TEST_F(ProcessFileCommandTest, FailedSaveShowsTheWriteMessageThenSetsProgressTo100)
{
    // A folder takes the target's place during the run: only the end of the save finds it.
    services.onDispatch = [&] {
        if (preview.patches == 1) {
            std::filesystem::create_directory(*services.saveAnswer);
        }
    };
    preview.keepFinished = true;
    ProcessFileCommand command(services, &preview);
    EXPECT_EQ(command.Run(), RunOutcome::WriteFailed);

    const Log expected = Concat(Concat({"open", "save", "count", "preview begin"}, ProgressOf(2)),
                                {"preview finish", kWriteMessage, "progress 100"});
    EXPECT_EQ(services.log, expected);
    EXPECT_EQ(services.details.back(), SaveFailureDetail(SaveFailure::NotAPlainFile, *services.saveAnswer));
    EXPECT_TRUE(services.savedNames.empty());  // nothing says it was saved
    // The preview is left showing the finished patchwork.
    const cv::Mat composed = ComposePatchwork(picture, 2);
    ASSERT_EQ(preview.finished.size(), composed.size());
    EXPECT_EQ(cv::norm(preview.finished, composed, cv::NORM_INF), 0);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"entrada.png", "salida.png"}));
}

// What stands in the way of a save and can be known beforehand refuses it before the first
// patch, streamed or saved whole, and the detail says which file and why.
TEST_F(ProcessFileCommandTest, SavesThatCannotBeMadeAreRefusedBeforeTheRun)
{
    testing::WriteBytes(dir / "archivo.txt", "un archivo, no una carpeta");
    std::filesystem::create_directory(dir / "carpeta.webp");
    // 100 x 20 patches: 164 of them make a result WebP cannot hold, one a result too low
    // for JPEG 2000; 599 pass the 2 GiB the PAM encoder counts in memory, 847 the 4 GiB of
    // Sun raster's length field (846 do not).
    testing::WritePicture(dir / "franja.png", testing::TestPicture(40, 8));
    const struct {
        const char* name;
        std::string output;
        int patchCount;
        SaveFailure failure;
    } cases[] = {
        {"no extension", dir / "salida", 2, SaveFailure::NoExtension},
        {"unknown extension", dir / "salida.xyz", 2, SaveFailure::UnknownFormat},
        {"missing folder, streamed", dir / "no-existe/salida.png", 2, SaveFailure::FolderMissing},
        {"missing folder, whole", dir / "no-existe/salida.webp", 2, SaveFailure::FolderMissing},
        {"parent is a file", dir / "archivo.txt/salida.ppm", 2, SaveFailure::FolderMissing},
        {"a folder", dir / "carpeta.webp", 2, SaveFailure::NotAPlainFile},
        {"past WebP's sides", dir / "salida.webp", 164, SaveFailure::TooLargeForFormat},
        {"under JPEG 2000's sides", dir / "salida.jp2", 1, SaveFailure::TooSmallForFormat},
        {"past PAM's 2 GiB", dir / "salida.pam", 599, SaveFailure::TooLargeForFormat},
        {"past Sun raster's 4 GiB", dir / "salida.ras", 847, SaveFailure::TooLargeForFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServices run;
        run.openAnswer = dir / "franja.png";
        run.saveAnswer = c.output;
        run.patchCount = c.patchCount;
        LoggingPreview sink(run.log);
        ProcessFileCommand command(run, &sink);
        EXPECT_EQ(command.Run(), RunOutcome::WriteFailed);
        EXPECT_EQ(run.log, (Log{"open", "save", "count", kWriteMessage}));
        EXPECT_EQ(run.details, Log{SaveFailureDetail(c.failure, c.output)});
    }
    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{"archivo.txt", "carpeta.webp", "entrada.png", "franja.png"}));
}

TEST_F(ProcessFileCommandTest, RefusalDetailsNameTheFileAndTheLimit)
{
    const struct {
        SaveFailure failure;
        const char* name;
        const char* says;
    } cases[] = {
        {SaveFailure::TooLargeForFormat, "a.webp", "16 383 píxeles"},
        {SaveFailure::TooLargeForFormat, "a.JPG", "65 500 píxeles"},
        {SaveFailure::TooLargeForFormat, "a.bmp", "BMP no puede pasar de 4 GiB"},
        {SaveFailure::TooLargeForFormat, "a.sr", "Sun raster no puede pasar de 4 GiB"},
        {SaveFailure::TooLargeForFormat, "a.pam", "PAM no puede pasar de 2 GiB"},
        {SaveFailure::TooLargeForFormat, "a.hdr", "2 147 483 647 píxeles"},
        {SaveFailure::TooSmallForFormat, "a.jp2", "32 píxeles"},
        {SaveFailure::DiskFull, "a.png", "espacio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string detail = SaveFailureDetail(c.failure, c.name);
        EXPECT_NE(detail.find(std::string("«") + c.name + "»"), std::string::npos) << detail;
        EXPECT_NE(detail.find(c.says), std::string::npos) << detail;
    }
}

// A result saved in one piece is encoded while the events go on being dispatched, between
// SaveStarted and SaveEnded, which come after the last patch and before the final progress,
// the failure's message included; nothing is seen beside the target meanwhile.
TEST_F(ProcessFileCommandTest, OnePieceSaveIsAnnouncedAndDispatchesEventsWhileItEncodes)
{
    const struct {
        const char* name;
        bool targetBecomesAFolder;  // during the encode: only the end of the save finds it
        RunOutcome outcome;
        Log end;
    } cases[] = {
        {"saved", false, RunOutcome::Saved, {"save started", "save ended", "progress 100"}},
        {"failed",
         true,
         RunOutcome::WriteFailed,
         {"save started", "save ended", kWriteMessage, "progress 100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        testing::WritePicture(folder / "entrada.png", picture);
        ScriptedServices run;
        run.openAnswer = folder / "entrada.png";
        run.saveAnswer = folder / "salida.webp";
        run.patchCount = 24;  // 2400 x 1800: long enough to encode for several dispatches
        std::vector<std::string> seenWhileSaving;
        run.onDispatch = [&] {
            if (run.saving && seenWhileSaving.empty()) {
                seenWhileSaving = folder.Names();
                if (c.targetBecomesAFolder) {
                    std::filesystem::create_directory(*run.saveAnswer);
                }
            }
        };
        ProcessFileCommand command(run);
        EXPECT_EQ(command.Run(), c.outcome);
        EXPECT_EQ(run.log, Concat(Concat({"open", "save", "count"}, ProgressOf(24)), c.end));
        EXPECT_GT(run.dispatchesWhileSaving, 0);
        EXPECT_EQ(seenWhileSaving, std::vector<std::string>{"entrada.png"});
        if (!c.targetBecomesAFolder) {
            EXPECT_EQ(cv::imread(*run.saveAnswer).size(), cv::Size(2400, 1800));
        }
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"entrada.png", "salida.webp"}));
    }
}

// Each format is checked by decoding the file and by its signature, not by the name.
struct FormatCase {
    const char* extension;
    std::string signature;
    bool lossless;
    bool streamed;  // written band by band during the run, not in one piece at its end
};

TEST_F(ProcessFileCommandTest, SavesInTheFormatTheExtensionNamesReplacingAnExistingFile)
{
    const std::vector<FormatCase> cases = {
        {".png", "\x89PNG", true, true},       {".bmp", "BM", true, true},      {".tif", "II*", true, true},
        {".jpg", "\xFF\xD8\xFF", false, true}, {".webp", "RIFF", false, false},
    };
    const cv::Mat expected = ComposePatchwork(picture, 3);
    for (const FormatCase& format : cases) {
        SCOPED_TRACE(format.extension);
        const std::string output = dir / (std::string("salida") + format.extension);
        testing::WriteBytes(output, "contenido anterior");
        ScriptedServices run;
        run.openAnswer = input;
        run.saveAnswer = output;
        run.patchCount = 3;
        ProcessFileCommand command(run);
        EXPECT_EQ(command.Run(), RunOutcome::Saved);
        // The window's preview says where the result went, in one piece or streamed.
        EXPECT_EQ(run.savedNames, std::vector<std::string>{output});
        const Log end =
            format.streamed ? Log{"progress 100"} : Log{"save started", "save ended", "progress 100"};
        EXPECT_EQ(run.log, Concat(Concat({"open", "save", "count"}, ProgressOf(3)), end));
        // A file is completed after the last patch, and the events of that time are
        // dispatched once more before the run ends.
        const int dispatches = run.dispatches - run.dispatchesBeforeSave;
        if (format.streamed) {
            EXPECT_EQ(dispatches, 10);
        } else {
            EXPECT_GE(dispatches, 10);  // and as many more as the encoder took
        }

        EXPECT_EQ(testing::ReadBytes(output).substr(0, format.signature.size()), format.signature);
        const cv::Mat saved = cv::imread(output, cv::IMREAD_COLOR);
        ASSERT_EQ(saved.size(), cv::Size(300, 225));
        if (format.lossless) {
            EXPECT_EQ(cv::norm(saved, expected, cv::NORM_INF), 0);
        }
    }
    // No temporary file beside the targets.
    EXPECT_EQ(dir.Names().size(), cases.size() + 1);
}

// Every name the save takes gives a file that reads back at the result's size: each
// extension the image library writes, through the whole run.
TEST_F(ProcessFileCommandTest, EveryWritableExtensionSavesAFileThatReadsBack)
{
    setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 1);  // the library reads EXR only when asked to
    const char* const extensions[] = {".bmp",  ".dib", ".jpg", ".jpeg", ".jpe", ".jp2", ".png", ".webp",
                                      ".pbm",  ".pgm", ".ppm", ".pnm",  ".pfm", ".sr",  ".ras", ".tif",
                                      ".tiff", ".exr", ".hdr", ".pic",  ".pam", ".PNG", ".WebP"};
    for (const char* extension : extensions) {
        SCOPED_TRACE(extension);
        const std::string output = dir / (std::string("salida") + extension);
        ScriptedServices run;
        run.openAnswer = input;
        run.saveAnswer = output;
        run.patchCount = 1;  // 100 x 75: under JPEG 2000's smallest side at N = 1 it is not
        ProcessFileCommand command(run);
        ASSERT_EQ(command.Run(), RunOutcome::Saved) << (run.details.empty() ? "" : run.details.back());
        const cv::Mat saved = cv::imread(output, cv::IMREAD_UNCHANGED);
        EXPECT_EQ(saved.size(), cv::Size(100, 75));
        std::remove(output.c_str());
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"entrada.png"});
}

// A PNG's pixels are made on the compressing threads as they take its parts, in whatever
// order they come to them: at every thread count the file holds the composed result, and a
// second run makes the same bytes. (How a band is split in parts follows the count.)
TEST_F(ProcessFileCommandTest, PngHoldsTheResultAndTheSameBytesOnEveryRun)
{
    const int n = 40;  // bands of 900 KB, in several parts each
    const cv::Mat expected = ComposePatchwork(picture, n);
    const std::string output = dir / "salida.png";
    for (const int threads : {1, 2, 3, 8}) {
        std::string first;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::to_string(threads) + " threads, run " + std::to_string(round + 1));
            ScriptedServices run;
            run.openAnswer = input;
            run.saveAnswer = output;
            run.patchCount = n;
            ProcessFileCommand command(run);
            command.SetThreads(threads);
            ASSERT_EQ(command.Run(), RunOutcome::Saved);
            const cv::Mat saved = cv::imread(output, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(saved.size(), expected.size());
            EXPECT_EQ(cv::norm(saved, expected, cv::NORM_INF), 0);
            const std::string bytes = testing::ReadBytes(output);
            if (round == 0) {
                first = bytes;
            } else {
                EXPECT_TRUE(bytes == first);
            }
        }
    }
}

TEST_F(ProcessFileCommandTest, PreviewSeesEveryPatchOfASuccessfulRun)
{
    services.patchCount = 3;
    ProcessFileCommand command(services, &preview);
    EXPECT_EQ(command.Run(), RunOutcome::Saved);
    EXPECT_EQ(preview.patches, 9);
    EXPECT_EQ(services.log, Concat(Concat({"open", "save", "count", "preview begin"}, ProgressOf(3)),
                                   {"preview finish", "progress 100"}));
}

TEST_F(ProcessFileCommandTest, ZeroPatchHeightIsRefusedBeforeTheSaveDialog)
{
    testing::WritePicture(dir / "franja.png", testing::TestPicture(1000, 5));
    services.openAnswer = dir / "franja.png";
    ProcessFileCommand command(services, &preview);
    EXPECT_EQ(command.Run(), RunOutcome::Refused);
    EXPECT_EQ(services.log, (Log{"open", std::string("message ") + messages::kZeroPatchHeight}));
    EXPECT_FALSE(testing::Exists(*services.saveAnswer));
}

TEST_F(ProcessFileCommandTest, ResultTooLargeIsRefusedWithoutWritingAnything)
{
    // 1 x 30000 makes patches 3 000 000 px high: N = 1000 cannot even be addressed.
    testing::WritePicture(dir / "columna.png", testing::TestPicture(1, 30000));
    services.openAnswer = dir / "columna.png";
    services.patchCount = 1000;
    ProcessFileCommand command(services, &preview);
    EXPECT_EQ(command.Run(), RunOutcome::Refused);
    EXPECT_EQ(services.log,
              (Log{"open", "save", "count", std::string("message ") + messages::kResultTooLarge}));
    EXPECT_EQ(preview.patches, 0);
    EXPECT_FALSE(testing::Exists(*services.saveAnswer));
}

// The memory a save in one piece needs beside the result is counted before the run: under a
// budget that holds the result but not what its encoder needs, the run is refused before the
// first patch, and says why; a cheaper encoder, and a format written band by band, still save
// under the same budget.
TEST_F(ProcessFileCommandTest, OnePieceSaveThatCannotFitIsRefusedBeforeTheFirstPatch)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow that an address-space limit would count";
#endif
    const int n = 40;  // 4000 x 3000: 36 MB of result
    const std::uint64_t resultBytes = 4000ull * 3000 * 3;
    // Room for the result and what every run keeps free, with 150 MiB to spare: less than
    // WebP's or Radiance's encoder needs at this size, more than Sun raster's.
    const std::uint64_t budget = (resultBytes + kRunReserveBytes) / 7 * 8 + (std::uint64_t{150} << 20);
    const struct {
        const char* extension;
        RunOutcome outcome;
    } cases[] = {
        {".webp", RunOutcome::Refused}, {".hdr", RunOutcome::Refused}, {".sr", RunOutcome::Saved},
        {".png", RunOutcome::Saved},    {".pfm", RunOutcome::Saved},  // 144 MB of floats, written band by
                                                                      // band
    };
    // The codecs' libraries are mapped before the limit, as a second run finds them.
    ASSERT_TRUE(CanWriteWithOpenCv(OutputFormatOf(".sr")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string output = dir / (std::string("salida") + c.extension);
        ScriptedServices run;
        run.openAnswer = input;
        run.saveAnswer = output;
        run.patchCount = n;
        LoggingPreview sink(run.log);
        RunOutcome outcome = RunOutcome::Busy;
        {
            testing::AddressSpaceLimit limit(MappedBytes() + budget);
            ASSERT_TRUE(limit.set());
            ProcessFileCommand command(run, &sink);
            outcome = command.Run();
        }
        EXPECT_EQ(outcome, c.outcome) << (run.details.empty() ? "" : run.details.back());
        if (c.outcome == RunOutcome::Refused) {
            EXPECT_EQ(run.log,
                      (Log{"open", "save", "count", std::string("message ") + messages::kResultTooLarge}));
            EXPECT_EQ(sink.patches, 0);
            EXPECT_EQ(run.details,
                      Log{OnePieceMemoryDetail(
                          output, resultBytes + OnePieceSaveBytes(OutputFormatOf(c.extension), 4000, 3000))});
            EXPECT_FALSE(testing::Exists(output));
        } else {
            EXPECT_EQ(sink.patches, n * n);
            EXPECT_TRUE(testing::Exists(output));
            std::remove(output.c_str());
        }
    }
}

TEST_F(ProcessFileCommandTest, CountOutsideTheRangeIsBroughtIntoIt)
{
    // 100 x 1 keeps N = 1000 small: a 100000 x 1000 result.
    testing::WritePicture(dir / "linea.png", testing::TestPicture(100, 1));
    const struct {
        int read;
        int used;
    } cases[] = {{0, 1}, {-5, 1}, {INT_MIN, 1}, {1001, 1000}, {INT_MAX, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        ScriptedServices run;
        run.openAnswer = dir / "linea.png";
        run.saveAnswer = dir / "salida.png";
        run.patchCount = c.read;
        LoggingPreview sink(run.log);
        ProcessFileCommand command(run, &sink);
        EXPECT_EQ(command.Run(), RunOutcome::Saved);
        EXPECT_EQ(sink.patchCount, c.used);
        // One more after the last patch, while the file is completed.
        EXPECT_EQ(run.dispatches - run.dispatchesBeforeSave, c.used * c.used + 1);
    }
}

TEST_F(ProcessFileCommandTest, NestedRunIsBusyAndLeavesTheOuterRunIntact)
{
    // A format the decode child leaves to the image library, whose decoders it loads first: the
    // load lasts long enough to dispatch, where a small PNG is decoded in less than a period.
    services.openAnswer = dir / "entrada.ppm";
    testing::WritePicture(*services.openAnswer, picture);
    ProcessFileCommand command(services, &preview);
    std::vector<RunOutcome> nested;
    services.onDispatch = [&] {
        if (nested.empty() && services.log.back() == "open") {
            nested.push_back(command.Run());  // a press while the picture is being decoded
        } else if (nested.size() == 1 && services.progress >= 0) {
            // A second press while patches are made: its dialogs would pick other files.
            services.openAnswer = dir / "otra.png";
            services.saveAnswer = dir / "otra-salida.png";
            const std::size_t logged = services.log.size();
            nested.push_back(command.Run());
            EXPECT_EQ(services.log.size(), logged) << "the nested run asked the window for something";
        }
    };
    services.patchCount = 3;
    const std::string output = *services.saveAnswer;
    EXPECT_EQ(command.Run(), RunOutcome::Saved);
    EXPECT_EQ(nested, (std::vector<RunOutcome>{RunOutcome::Busy, RunOutcome::Busy}));
    const cv::Mat saved = cv::imread(output, cv::IMREAD_COLOR);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(cv::norm(saved, ComposePatchwork(picture, 3), cv::NORM_INF), 0);
    EXPECT_FALSE(testing::Exists(dir / "otra-salida.png"));
    EXPECT_EQ(services.log, Concat(Concat({"open", "save", "count", "preview begin"}, ProgressOf(3)),
                                   {"preview finish", "progress 100"}));
}

TEST_F(ProcessFileCommandTest, TwoRunsInARowWithTheSameAndWithNewFiles)
{
    const std::string output = *services.saveAnswer;
    ProcessFileCommand command(services, &preview);
    ASSERT_EQ(command.Run(), RunOutcome::Saved);
    const std::string first = testing::ReadBytes(output);
    ASSERT_EQ(command.Run(), RunOutcome::Saved);
    EXPECT_EQ(testing::ReadBytes(output), first) << "the same input and count give the same file";

    const cv::Mat other = testing::TestPicture(10, 10);
    testing::WritePicture(dir / "otra.png", other);
    services.openAnswer = dir / "otra.png";
    services.saveAnswer = dir / "otra-salida.png";
    services.patchCount = 4;
    ASSERT_EQ(command.Run(), RunOutcome::Saved);
    EXPECT_EQ(cv::norm(cv::imread(dir / "otra-salida.png"), ComposePatchwork(other, 4), cv::NORM_INF), 0);
    EXPECT_EQ(testing::ReadBytes(output), first) << "the new run left the first result alone";
}

}  // namespace
}  // namespace vitralis
