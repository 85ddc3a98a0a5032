// A load that gives no picture keeps what the decoder's library and the system said of it, in
// the program and through the decode child alike.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imagefiles/decode/load_image.h"
#include "imagefiles/readers/decode_image.h"
#include "tests/bad_files.h"
#include "tests/test_files.h"

namespace vitralis {
namespace {

TEST(LoadCauseTest, FailuresKeepWhatTheLibraryAndTheSystemSaid)
{
    const testing::TempDir dir;
    struct Row {
        std::string name;
        std::string file;
        std::string bytes;  // empty: the file is there already
        UnreadableReason reason;
        int error;
        std::string words;  // how what the library said starts
    };
    // Opens, then fails on the first read: offset 0 is never mapped.
    std::vector<Row> rows = {{"a read error", "/proc/self/mem", "", UnreadableReason::ReadFailed, EIO, ""}};
    for (const testing::DamagedPicture& damaged : testing::DamagedPictures()) {
        rows.push_back(
            {damaged.name, damaged.fileName, damaged.bytes, UnreadableReason::Damaged, 0, damaged.words});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = row.bytes.empty() ? row.file : dir / row.file;
        if (!row.bytes.empty()) {
            testing::WriteBytes(file, row.bytes);
        }
        for (const bool child : {false, true}) {
            SCOPED_TRACE(child ? "through the decode child" : "in the program");
            const LoadedImage loaded = child ? LoadSourceImage(file) : DecodeImageFile(file);
            EXPECT_EQ(loaded.failure, LoadedImage::Failure::Unreadable);
            EXPECT_EQ(loaded.reason, row.reason);
            EXPECT_EQ(loaded.cause.error, row.error);
            EXPECT_EQ(loaded.cause.library.rfind(row.words, 0), 0u) << loaded.cause.library;
            EXPECT_EQ(loaded.cause.library.empty(), row.words.empty()) << loaded.cause.library;
        }
    }
}

}  // namespace
}  // namespace vitralis
