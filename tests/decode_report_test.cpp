// What the program keeps of a failed decode's report and of the child's log lines: the errno
// and the decoder's words, bounded and without control characters, since the child is not
// trusted and its words reach the terminal and the detail line.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "command/failure_details.h"
#include "imagefiles/decode/decode_wire.h"
#include "imagefiles/decode/receive_decode.h"

namespace vitralis {
namespace {

namespace wire = decode_wire;

wire::Report Failed(std::int32_t error, const std::string& text)
{
    wire::Report done{};
    done.kind = wire::ReportKind::Done;
    done.failure = static_cast<std::uint32_t>(LoadedImage::Failure::Unreadable);
    done.reason = static_cast<std::uint32_t>(UnreadableReason::Damaged);
    done.error = error;
    std::memcpy(done.text, text.data(), std::min(text.size(), sizeof done.text));
    return done;
}

TEST(DecodeReportTest, FailureKeepsWhatTheChildSaidWithinBounds)
{
    const std::string full(wire::kTextBytes, 'x');
    const struct {
        const char* name;
        wire::Report done;
        int error;
        std::string library;
    } rows[] = {
        {"errno and words", Failed(EIO, "Bogus marker length"), EIO, "Bogus marker length"},
        {"control characters", Failed(0, "linea\n\x1b[31mroja\x7f"), 0, "linea??[31mroja?"},
        {"no terminating zero", Failed(0, full), 0, full},
        {"errno out of range", Failed(-4, ""), 0, ""},
        {"errno past any errno", Failed(1 << 20, ""), 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        // Log lines before the result are read past, whatever they hold.
        wire::Report log{};
        log.kind = wire::ReportKind::Log;
        std::memset(log.text, '\n', sizeof log.text);
        ASSERT_EQ(send(ends[1], &log, sizeof log, 0), static_cast<ssize_t>(sizeof log));
        ASSERT_EQ(send(ends[1], &row.done, sizeof row.done, 0), static_cast<ssize_t>(sizeof row.done));
        ReceiveLimits limits;
        limits.maxPixels = 1 << 20;
        const LoadedImage loaded = ReceiveDecode(ends[0], limits, nullptr);
        close(ends[0]);
        close(ends[1]);
        EXPECT_EQ(loaded.failure, LoadedImage::Failure::Unreadable);
        EXPECT_EQ(loaded.reason, UnreadableReason::Damaged);
        EXPECT_EQ(loaded.cause.error, row.error);
        EXPECT_EQ(loaded.cause.library, row.library);
    }
}

// The detail line words the errno in Spanish, else quotes the decoder, else says what it did.
TEST(DecodeReportTest, DamagedFileDetailTellsTheCause)
{
    EXPECT_EQ(UnreadableDetail(UnreadableReason::Damaged, "foto.jpg", {EIO, "Bogus marker length"}),
              "No se pudo leer «foto.jpg»: el disco dio un error de lectura o escritura.");
    EXPECT_EQ(UnreadableDetail(UnreadableReason::Damaged, "foto.jpg", {0, "Bogus marker length"}),
              "«foto.jpg» está dañado o usa una variante que el programa no lee; el decodificador dijo "
              "«Bogus marker length».");
    EXPECT_EQ(UnreadableDetail(UnreadableReason::Damaged, "foto.jpg", {}),
              "«foto.jpg» está dañado o usa una variante que el programa no lee.");
}

}  // namespace
}  // namespace vitralis
