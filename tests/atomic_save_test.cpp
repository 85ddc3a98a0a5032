// Where the two saves put a picture (links followed, odd destinations refused), with which
// mode, and the temporary files a signal handler removes.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "command/failure_details.h"
#include "imagefiles/save/save_image.h"
#include "imagefiles/save/signal_cleanup.h"
#include "imagefiles/save/streamed_save.h"
#include "imagefiles/save/temporary_file.h"
#include "tests/test_files.h"

namespace {

// Every folder this process syncs, with the inode its watched name had at that moment: the
// save's own calls come here instead of the C library's.
struct FolderSync {
    ino_t folder;
    ino_t watched;  // 0: nothing of that name
};
std::string watchedName;
std::vector<FolderSync> folderSyncs;
// When not 0, a file's sync fails with this errno, as a failing disk's would.
int fileSyncError = 0;

}  // namespace

extern "C" int fsync(int fd)
{
    struct stat info {};
    if (fileSyncError != 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        errno = fileSyncError;
        return -1;
    }
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        struct stat watched {};
        folderSyncs.push_back({info.st_ino, stat(watchedName.c_str(), &watched) == 0 ? watched.st_ino : 0});
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace vitralis {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// What a folder holds, entry by entry, as far as a save could change it; and what /dev/null is.
std::map<std::string, std::string> Snapshot(const TempDir& dir)
{
    std::map<std::string, std::string> entries;
    const auto describe = [](const std::string& path) -> std::string {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            return "nothing";
        }
        switch (info.st_mode & S_IFMT) {
        case S_IFLNK:
            return "link to " + fs::read_symlink(path).string();
        case S_IFDIR:
            return "folder";
        case S_IFIFO:
            return "FIFO";
        case S_IFSOCK:
            return "socket";
        case S_IFCHR:
            return "character device";
        case S_IFREG:
            return "file of mode " + std::to_string(info.st_mode & 07777) + ": " + testing::ReadBytes(path);
        default:
            return "other";
        }
    };
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string path = entry.path().string();
        entries[path.substr(dir.path().size() + 1)] = describe(path);
    }
    entries["/dev/null"] = describe("/dev/null");
    return entries;
}

void MakeSocket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);  // the socket file stays
}

void MakeLink(const std::string& contents, const std::string& link)
{
    ASSERT_EQ(symlink(contents.c_str(), link.c_str()), 0) << link;
}

void MakeFile(const std::string& path, mode_t mode)
{
    testing::WriteBytes(path, "contenido anterior");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

struct Destination {
    const char* name;
    std::function<void(const TempDir&)> make;
    const char* target;   // what the save is given, in the scratch folder
    const char* written;  // where the picture must land; nullptr: the save is refused
    mode_t mode;          // the written file's mode
};

// New files: 0666 less this umask, which no fixed mode a save might use instead gives.
constexpr mode_t kUmask = 002;

std::vector<Destination> Destinations()
{
    return {
        {"plain new file", [](const TempDir&) {}, "nuevo.png", "nuevo.png", 0664},
        {"plain existing file of mode 0640",
         [](const TempDir& dir) { MakeFile(dir / "existente.png", 0640); }, "existente.png", "existente.png",
         0640},
        {"link to a file",
         [](const TempDir& dir) {
             MakeFile(dir / "real.png", 0640);
             MakeLink("real.png", dir / "enlace.png");
         },
         "enlace.png", "real.png", 0640},
        // The second link is relative to its own folder, not to the first link's.
        {"link chain",
         [](const TempDir& dir) {
             fs::create_directory(dir / "sub");
             MakeFile(dir / "sub/real.png", 0604);
             MakeLink("real.png", dir / "sub/medio.png");
             MakeLink("sub/medio.png", dir / "cadena.png");
         },
         "cadena.png", "sub/real.png", 0604},
        {"dangling link",
         [](const TempDir& dir) {
             fs::create_directory(dir / "sub");
             MakeLink(dir / "sub/futuro.png", dir / "colgante.png");
         },
         "colgante.png", "sub/futuro.png", 0664},
        {"dangling link into a missing folder",
         [](const TempDir& dir) { MakeLink("no-existe/futuro.png", dir / "perdido.png"); }, "perdido.png",
         nullptr, 0},
        {"link loop", [](const TempDir& dir) { MakeLink("bucle.png", dir / "bucle.png"); }, "bucle.png",
         nullptr, 0},
        {"link to a folder",
         [](const TempDir& dir) {
             fs::create_directory(dir / "carpeta");
             MakeLink("carpeta", dir / "a-carpeta.png");
         },
         "a-carpeta.png", nullptr, 0},
        {"folder", [](const TempDir& dir) { fs::create_directory(dir / "carpeta.png"); }, "carpeta.png",
         nullptr, 0},
        {"FIFO", [](const TempDir& dir) { ASSERT_EQ(mkfifo((dir / "tuberia.png").c_str(), 0644), 0); },
         "tuberia.png", nullptr, 0},
        {"link to /dev/null", [](const TempDir& dir) { MakeLink("/dev/null", dir / "nulo.png"); }, "nulo.png",
         nullptr, 0},
        {"socket", [](const TempDir& dir) { MakeSocket(dir / "enchufe.png"); }, "enchufe.png", nullptr, 0},
    };
}

bool SaveStreamed(const std::string& target, const cv::Mat& image)
{
    StreamedSave save(target, OutputFormatOfFile(target), image.cols, image.rows, image.type());
    save.WriteBand(image);
    return save.Commit();
}

void ExpectPictureFile(const std::string& path, const cv::Mat& picture, mode_t mode)
{
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << (info.st_mode & 07777);
    const cv::Mat read = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(read.size(), picture.size());
    EXPECT_EQ(cv::norm(read, picture, cv::NORM_INF), 0);
}

class AtomicSave : public ::testing::Test {
protected:
    void SetUp() override { previousUmask_ = umask(kUmask); }
    void TearDown() override { umask(previousUmask_); }

private:
    mode_t previousUmask_ = 0;
};

TEST_F(AtomicSave, DestinationsThatAreNotPlainFiles)
{
    const cv::Mat picture = testing::TestPicture(30, 20);
    const struct {
        const char* name;
        std::function<bool(const std::string&, const cv::Mat&)> save;
    } saves[] = {{"streamed", SaveStreamed}, {"whole", [](const std::string& name, const cv::Mat& image) {
                                                  return SaveResultImage(name, image);
                                              }}};
    for (const auto& save : saves) {
        for (const Destination& row : Destinations()) {
            SCOPED_TRACE(std::string(save.name) + " save to a " + row.name);
            TempDir dir;
            row.make(dir);
            std::map<std::string, std::string> expected = Snapshot(dir);
            const bool saved = save.save(dir / row.target, picture);
            std::map<std::string, std::string> after = Snapshot(dir);
            EXPECT_EQ(saved, row.written != nullptr);
            if (saved && row.written != nullptr) {
                ExpectPictureFile(dir / row.written, picture, row.mode);
                expected.erase(row.written);
                after.erase(row.written);
            }
            // Links stay links, refused destinations are as they were, nothing is left over.
            EXPECT_EQ(after, expected);
        }
    }
}

// A save in one piece writes the very bytes the image library writes for the picture as the
// format holds it, and leaves nothing else in the folder.
TEST_F(AtomicSave, OnePieceSavesWriteWhatTheLibraryWrites)
{
    const cv::Mat picture = testing::TestPicture(37, 33);  // 32 px a side at least, for JPEG 2000
    cv::Mat floats;
    picture.convertTo(floats, CV_32F, 1.0 / 255.0);
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    cv::Mat blackAndWhite;
    cv::threshold(grey, blackAndWhite, 127, 255, cv::THRESH_BINARY);
    const struct {
        const char* extension;
        const cv::Mat& asWritten;
    } rows[] = {
        {".webp", picture}, {".jp2", picture}, {".exr", floats},        {".pfm", floats},  {".ppm", picture},
        {".pnm", picture},  {".pgm", grey},    {".pbm", blackAndWhite}, {".sr", picture},  {".ras", picture},
        {".hdr", picture},  {".pic", picture}, {".WebP", picture},      {".pam", picture},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.extension);
        TempDir dir;
        const std::string target = dir / (std::string("salida") + row.extension);
        const std::string reference = dir / (std::string("referencia") + row.extension);
        SaveFailure failure = SaveFailure::EncoderFailed;
        ASSERT_TRUE(SaveResultImage(target, picture, &failure)) << static_cast<int>(failure);
        ASSERT_TRUE(cv::imwrite(reference, row.asWritten));
        const std::string written = testing::ReadBytes(target);
        EXPECT_FALSE(written.empty());
        EXPECT_TRUE(written == testing::ReadBytes(reference));
        EXPECT_EQ(dir.Names().size(), 2u);
    }
}

// A disk without room for the encoded file refuses the save as a full disk, before any of it
// is written: the old file stays, and nothing is left beside it.
TEST_F(AtomicSave, OnePieceSaveOnADiskTooSmallIsToldAsAFullDisk)
{
    TempDir dir;
    const std::string disk = dir / "disco";
    const testing::SmallDisk small(disk);
    if (!small.mounted()) {
        GTEST_SKIP() << "this machine does not let the test mount a small tmpfs (it needs root)";
    }
    const std::string target = disk + "/salida.ppm";
    testing::WriteBytes(target, "contenido anterior");
    SaveFailure failure = SaveFailure::None;
    const bool saved = SaveResultImage(target, testing::NoiseImage(800, 600), &failure);  // 1.4 MB
    EXPECT_FALSE(saved);
    EXPECT_EQ(failure, SaveFailure::DiskFull);
    EXPECT_EQ(testing::ReadBytes(target), "contenido anterior");
    EXPECT_EQ(testing::NamesIn(disk), std::vector<std::string>{"salida.ppm"});
}

// Two saves at once: a handler removes both, and the end of one leaves the other registered.
TEST_F(AtomicSave, SignalHandlerRemovesEveryPendingTemporaryFile)
{
    const struct {
        const char* name;
        std::function<void(TemporaryFile&)> endFirst;
        std::vector<std::string> left;
    } rows[] = {
        {"both pending", [](TemporaryFile&) {}, {}},
        {"the first discarded", [](TemporaryFile& first) { first.Discard(); }, {}},
        {"the first saved", [](TemporaryFile& first) { EXPECT_TRUE(first.ReplaceTarget()); }, {"una.webp"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        TemporaryFile first(dir / "una.webp", TemporaryFile::Kind::Named);
        TemporaryFile second(dir / "otra.webp", TemporaryFile::Kind::Named);
        ASSERT_TRUE(first.valid() && second.valid());
        ASSERT_EQ(dir.Names().size(), 2u);
        row.endFirst(first);
        RemovePendingTemporaryFiles();
        EXPECT_EQ(dir.Names(), row.left);
    }
}

// The rename is synced to the disk with the folder, after it is made: a crash just after a
// save cannot bring the old file back. The folder's sync sees the target's new inode.
TEST_F(AtomicSave, FolderIsSyncedAfterTheRename)
{
    const struct {
        const char* name;
        const char* target;
        bool existing;
        std::function<bool(const std::string&)> save;
    } rows[] = {
        {"one piece, new file", "nuevo.ppm", false,
         [](const std::string& target) { return SaveResultImage(target, testing::TestPicture(30, 20)); }},
        {"one piece, replaced file", "viejo.ppm", true,
         [](const std::string& target) { return SaveResultImage(target, testing::TestPicture(30, 20)); }},
        {"band by band", "bandas.png", true,
         [](const std::string& target) {
             StreamedSave save(target, OutputFormatOfFile(target), 30, 20, CV_8UC3);
             save.WriteBand(testing::TestPicture(30, 20));
             return save.Commit();
         }},
        {"named temporary file", "nombrado.webp", true,
         [](const std::string& target) {
             TemporaryFile temporary(target, TemporaryFile::Kind::Named);
             return temporary.valid() && temporary.ReplaceTarget();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        watchedName = dir / row.target;
        if (row.existing) {
            testing::WriteBytes(watchedName, "contenido anterior");
        }
        folderSyncs.clear();
        ASSERT_TRUE(row.save(watchedName));
        struct stat folder {};
        struct stat saved {};
        ASSERT_EQ(stat(dir.path().c_str(), &folder), 0);
        ASSERT_EQ(stat(watchedName.c_str(), &saved), 0);
        bool synced = false;
        for (const FolderSync& sync : folderSyncs) {
            synced = synced || (sync.folder == folder.st_ino && sync.watched == saved.st_ino);
        }
        EXPECT_TRUE(synced) << folderSyncs.size() << " folder syncs, none after the rename";
    }
    watchedName.clear();
}

// A disk that refuses the sync: the save fails, the old file stays, and the detail line says
// why in the user's words, ours for the errors met in practice and the system's for the rest.
TEST_F(AtomicSave, FailedSyncKeepsItsCause)
{
    const struct {
        const char* target;
        int error;
        const char* said;
    } rows[] = {
        {"salida.ppm", EIO, "el disco dio un error de lectura o escritura"},
        {"salida.png", EIO, "el disco dio un error de lectura o escritura"},
        {"salida.ppm", EROFS, "el disco solo admite lectura"},
        {"salida.png", ENOLINK, "(error 67)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.target) + ", " + strerror(row.error));
        TempDir dir;
        const std::string target = dir / row.target;
        testing::WriteBytes(target, "contenido anterior");
        const cv::Mat image = testing::TestPicture(30, 20);
        SaveFailure failure = SaveFailure::None;
        FailureCause cause;
        fileSyncError = row.error;
        if (std::string(row.target) == "salida.png") {
            StreamedSave save(target, OutputFormatOfFile(target), image.cols, image.rows, image.type());
            save.WriteBand(image);
            EXPECT_FALSE(save.Commit());
            failure = save.failure();
            cause = save.cause();
        } else {
            EXPECT_FALSE(SaveResultImage(target, image, &failure, &cause));
        }
        fileSyncError = 0;
        EXPECT_EQ(failure, SaveFailure::WriteError);
        EXPECT_EQ(cause.error, row.error);
        const std::string detail = SaveFailureDetail(failure, target, cause);
        EXPECT_EQ(detail.rfind("No se pudo escribir «" + target + "»: ", 0), 0u) << detail;
        EXPECT_NE(detail.find(row.said), std::string::npos) << detail;
        EXPECT_EQ(testing::ReadBytes(target), "contenido anterior");
        EXPECT_EQ(dir.Names(), std::vector<std::string>{row.target});
    }
}

// Each signal a front end handles removes a named temporary file, then ends the process by
// that same signal, as it would have ended without a handler.
TEST_F(AtomicSave, SignalsEndTheProcessAndRemoveNamedTemporaryFiles)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};  // SIGQUIT would leave a core file
            setrlimit(RLIMIT_CORE, &noCore);
            RemoveTemporaryFilesOnSignals();
            TemporaryFile temporary(dir / "salida.webp", TemporaryFile::Kind::Named);
            if (!temporary.valid() || testing::NamesIn(dir.path()).size() != 1) {
                _exit(3);
            }
            raise(signal);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{});
    }
}

// What nohup asks for, or a shell for a job in the background, is kept.
TEST_F(AtomicSave, SignalsIgnoredAtTheStartStayIgnored)
{
    for (const int signal : {SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(signal, SIG_IGN);
            RemoveTemporaryFilesOnSignals();
            raise(signal);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended by the ignored signal";
    }
}

}  // namespace
}  // namespace vitralis
