/*
 * Writes records as tab-separated lines to the file named by VITRALIS_TEST_LOG. Each public
 * function builds a field list whose first field names the record, and AppendToTestLog opens the
 * file in append mode for that one line, closing it again when the QFile goes out of scope.
 */
#include "app/test_log.h"

#include <QFile>
#include <QStringList>
#include <QtGlobal>

#include "command/process_file_command.h"

namespace vitralis {

namespace {

const char* OutcomeName(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Cancelled:
        return "cancelled";
    case RunOutcome::Saved:
        return "saved";
    case RunOutcome::ReadFailed:
        return "read-failed";
    case RunOutcome::WriteFailed:
        return "write-failed";
    case RunOutcome::Refused:
        return "refused";
    case RunOutcome::Busy:
        return "busy";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

void AppendToTestLog(const QStringList& fields)
{
    const QString path = qEnvironmentVariable("VITRALIS_TEST_LOG");
    // Nothing is written, and no error raised, when the variable is unset or empty or the file
    // cannot be opened.
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return;
    }
    // One record per line, whatever the texts hold.
    QStringList flat = fields;
    for (QString& field : flat) {
        field.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
    }
    file.write((flat.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
}

}  // namespace

void LogMessageBox(const QString& text, const QString& detail)
{
    AppendToTestLog({QStringLiteral("message"), text, detail});
}

void LogRunOutcome(RunOutcome outcome)
{
    AppendToTestLog({QStringLiteral("run"), QLatin1String(OutcomeName(outcome))});
}

void LogPreviewView(const QRect& onScreen, double left, double top, double scale)
{
    // Offsets get three decimals and the scale twelve significant digits: a left of 12.3456 prints
    // as 12.346, a scale of 0.5 as 0.5.
    AppendToTestLog({QStringLiteral("view"), QString::number(onScreen.x()), QString::number(onScreen.y()),
                     QString::number(onScreen.width()), QString::number(onScreen.height()),
                     QString::number(left, 'f', 3), QString::number(top, 'f', 3),
                     QString::number(scale, 'g', 12)});
}

}  // namespace vitralis
