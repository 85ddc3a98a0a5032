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

wire::Report Failed(std::int32_t error, const std::string& text,
                    UnreadableReason reason = UnreadableReason::Damaged)
{
    wire::Report done{};
    done.kind = wire::ReportKind::Done;
    done.failure = static_cast<std::uint32_t>(LoadedImage::Failure::Unreadable);
    done.reason = static_cast<std::uint32_t>(reason);
    done.error = error;
    std::memcpy(done.text, text.data(), std::min(text.size(), sizeof done.text));
    return done;
}

TEST(DecodeReportTest, FailureKeepsWhatTheChildSaidWithinBounds)
{
    const std::string full(wire::kTextBytes, 'x');
    constexpr auto kDamaged = UnreadableReason::Damaged;
    constexpr auto kReadFailed = UnreadableReason::ReadFailed;
    const struct {
        const char* name;
        wire::Report done;
        int error;
        std::string library;
        UnreadableReason reason = UnreadableReason::Damaged;
    } rows[] = {
        {"errno and words", Failed(EIO, "Bogus marker length"), EIO, "Bogus marker length"},
        {"control characters", Failed(0, "linea\n\x1b[31mroja\x7f"), 0, "linea??[31mroja?"},
        // A decoder's words are English: bytes past ASCII (here U+202E, which turns the text
        // round, and a C1 control) could make the detail line read otherwise.
        {"bytes past ASCII",
         Failed(0, "gnp.\xe2\x80\xae\xc2\x9b"
                   "2J"),
         0, "gnp.?????2J"},
        {"no terminating zero", Failed(0, full), 0, full},
        {"errno out of range", Failed(-4, ""), 0, ""},
        {"errno past any errno", Failed(1 << 20, ""), 0, ""},
        {"a failed read with its errno", Failed(EIO, "", kReadFailed), EIO, "", kReadFailed},
        {"a failed read without an errno", Failed(0, "", kReadFailed), 0, "", kDamaged},
        {"a failed read whose errno is out of range", Failed(-5, "", kReadFailed), 0, "", kDamaged},
        {"a reason past the known ones", Failed(0, "", static_cast<UnreadableReason>(77)), 0, "", kDamaged},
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
        EXPECT_EQ(loaded.reason, row.reason);
        EXPECT_EQ(loaded.cause.error, row.error);
        EXPECT_EQ(loaded.cause.library, row.library);
    }
}

// The detail line words a failed read's errno in Spanish, and quotes the library after our own
// words for a damaged or cut file.
TEST(DecodeReportTest, DetailTellsTheCause)
{
    const struct {
        UnreadableReason reason;
        FailureCause cause;
        const char* detail;
    } rows[] = {
        {UnreadableReason::ReadFailed,
         {EIO, ""},
         "No se pudo leer «foto.jpg»: el disco dio un error de lectura o escritura."},
        {UnreadableReason::ReadFailed,
         {ELOOP, ""},
         "No se pudo leer «foto.jpg»: hay demasiados enlaces simbólicos seguidos."},
        {UnreadableReason::ReadFailed, {}, "No se pudo leer «foto.jpg»."},
        {UnreadableReason::Damaged,
         {0, "libjpeg: Bogus marker length"},
         "«foto.jpg» está dañado o usa una variante que el programa no lee. La biblioteca dijo «libjpeg: "
         "Bogus marker length»."},
        {UnreadableReason::CutShort,
         {0, "libjpeg: Premature end of JPEG file"},
         "«foto.jpg» está cortado: le falta el final. Pruebe con una copia completa. La biblioteca dijo "
         "«libjpeg: Premature end of JPEG file»."},
        {UnreadableReason::Damaged, {}, "«foto.jpg» está dañado o usa una variante que el programa no lee."},
        // The program's own wording says all the errno would.
        {UnreadableReason::NoAccess, {EACCES, ""}, "No hay permiso para leer «foto.jpg»."},
        {UnreadableReason::Missing, {ENOENT, ""}, "«foto.jpg» no existe. Elija otro archivo."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.detail);
        EXPECT_EQ(UnreadableDetail(row.reason, "foto.jpg", row.cause), row.detail);
    }
}

}  // namespace
}  // namespace vitralis
