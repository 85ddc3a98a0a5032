// The main window: the count control, the progress bar, the command button and the dialogs.
#pragma once

#include <memory>

#include <QWidget>

#include "app/TBusyCursor.h"
#include "app/TCSpinEdit.h"
#include "app/TFileDialog.h"
#include "app/TInputGate.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vitralis {
class FormServices;
class PreviewSink;
class ProcessFileCommand;
enum class RunOutcome;
}  // namespace vitralis

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // `preview` may be null (no preview window); it must outlive the form.
    explicit TForm1(vitralis::PreviewSink* preview = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    QPushButton* Button1;
    // Null until CreateDialogs.
    TFileDialog* OpenDialog1 = nullptr;
    TFileDialog* SaveDialog1 = nullptr;
    TCSpinEdit* CSpinEdit1;
    QLabel* Label1;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QProgressBar* ProgressBar1;
    QLabel* Label2;

    // Builds both dialogs, once. Qt's file dialogs take about a third of the start-up to
    // build, so the program builds them once its window is up, and every use first.
    void CreateDialogs();

    // True while the process-file command runs.
    bool IsRunning() const;

    // Refuses the input that arrived while the run dispatched no events (loading, saving),
    // so that nothing it asked for happens once the window answers again.
    void RefuseQueuedInput() { inputGate_->RefuseQueued(); }
    TInputGate& InputGate() { return *inputGate_; }
    // Shown from the start of a run to its end, except while a dialog or message is up.
    TBusyCursor& BusyCursor() { return busyCursor_; }

signals:
    // After every click of the button, with what the command did.
    void runFinished(vitralis::RunOutcome outcome);
    // A run's result is in its file.
    void resultSaved(const QString& fileName);
    // The user closed the window and no run is left: the program should end.
    void closed();

public slots:
    void Button1Click(QObject* sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<vitralis::FormServices> services_;
    std::unique_ptr<vitralis::ProcessFileCommand> command_;
    TInputGate* inputGate_;
    TBusyCursor busyCursor_;
    bool closeRequested_ = false;
};
