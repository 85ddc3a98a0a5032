/*
 * Implements the command's services on the main window: file dialogs, the patch-count spin box,
 * the progress bar, message boxes and event dispatch. Each modal question runs inside an
 * AskingUser scope, which hides the form's busy cursor while the scope lives and restores it on
 * every way out. Dispatch goes through a DispatchPacer. DispatchPatchEvents, asked after every
 * patch, calls processEvents only once a period has passed since the last dispatch. DispatchEvents
 * always dispatches and restarts that period.
 */
#include "app/form_services.h"

#include <QApplication>
#include <QFile>
#include <QProgressBar>

#include "app/Unit1.h"
#include "app/TMessageBox.h"
#include "app/window_texts.h"

namespace vitralis {

namespace {

// The run's busy cursor gives way while the user is asked something.
class AskingUser {
public:
    // The cursor is hidden on construction and shown on destruction, so RunDialog's early return
    // still restores it; copying is deleted so one scope restores the cursor once.
    explicit AskingUser(TBusyCursor& cursor) : cursor_(cursor) { cursor_.Show(false); }
    ~AskingUser() { cursor_.Show(true); }
    AskingUser(const AskingUser&) = delete;
    AskingUser& operator=(const AskingUser&) = delete;

private:
    TBusyCursor& cursor_;
};

}  // namespace

bool FormServices::RunDialog(TFileDialog& dialog, std::string& fileName)
{
    {
        // The inner scope ends before the name is converted, so the busy cursor is back as soon as
        // the dialog closes.
        AskingUser asking(form_.BusyCursor());
        if (!dialog.Execute()) {
            return false;
        }
    }
    // The library takes file names as the system's 8-bit strings.
    fileName = QFile::encodeName(dialog.FileName()).toStdString();
    return true;
}

bool FormServices::RunOpenDialog(std::string& fileName)
{
    form_.CreateDialogs();
    return RunDialog(*form_.OpenDialog1, fileName);
}

bool FormServices::RunSaveDialog(std::string& fileName)
{
    // The picture was loaded without dispatching events.
    form_.RefuseQueuedInput();
    form_.CreateDialogs();
    return RunDialog(*form_.SaveDialog1, fileName);
}

int FormServices::ReadPatchCount()
{
    return form_.CSpinEdit1->value();
}

void FormServices::SetProgress(int position)
{
    form_.ProgressBar1->setValue(position);  // repaints only when the value changes
}

void FormServices::SaveStarted()
{
    // A range of 0 to 0 turns the bar into its busy indicator; SaveEnded puts back 0 to 100 and
    // fills it.
    form_.ProgressBar1->setRange(0, 0);
}

void FormServices::SaveEnded()
{
    form_.ProgressBar1->setRange(0, 100);
    form_.ProgressBar1->setValue(100);
}

void FormServices::ResultSaved(const std::string& fileName)
{
    // The saved name reaches the preview through the form's signal, which main connects to
    // HighguiPreview::ResultSaved.
    emit form_.resultSaved(QString::fromStdString(fileName));
}

void FormServices::ShowMessage(const std::string& text, const std::string& detail)
{
    form_.RefuseQueuedInput();
    TMessageBox box(QMessageBox::NoIcon, QString::fromStdString(text), &form_);
    box.setInformativeText(QString::fromStdString(detail));
    AskingUser asking(form_.BusyCursor());
    box.exec();
}

void FormServices::DispatchEvents()
{
    QApplication::processEvents(QEventLoop::AllEvents);
    // Recorded after processEvents returns, so the pacer's period counts from the end of this
    // dispatch.
    pacer_.Dispatched();
}

void FormServices::DispatchPatchEvents()
{
    if (pacer_.Due()) {
        DispatchEvents();
    }
}

}  // namespace vitralis
