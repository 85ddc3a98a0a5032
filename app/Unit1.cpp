#include "app/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "app/form_services.h"
#include "app/motif_hints.h"
#include "app/window_texts.h"
#include "command/patch_count.h"
#include "command/process_file_command.h"
#include "ui_Unit1.h"

namespace {

// The face the window was drawn for, and what stands in for it where it is missing. The
// first two have its metrics closely enough that the captions keep their sizes.
const char* const kFormFontFamily = "MS Sans Serif";

QFont FormFont(int pixelSize, bool bold = false)
{
    QFont::insertSubstitutions(kFormFontFamily, {"Liberation Sans", "Nimbus Sans", "DejaVu Sans"});
    QFont font(kFormFontFamily);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

bool IsEnter(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

}  // namespace

TForm1::TForm1(vitralis::PreviewSink* preview, QWidget* parent) : QWidget(parent)
{
    Ui::TForm1 ui;
    ui.setupUi(this);
    Button1 = ui.Button1;
    CSpinEdit1 = ui.CSpinEdit1;
    Label1 = ui.Label1;
    Label3 = ui.Label3;
    Label4 = ui.Label4;
    Label5 = ui.Label5;
    ProgressBar1 = ui.ProgressBar1;
    Label2 = ui.Label2;
    // The count's range is the command's, so the window, the command and the CLI agree.
    CSpinEdit1->setMinValue(vitralis::kMinPatchCount);
    CSpinEdit1->setMaxValue(vitralis::kMaxPatchCount);
    CSpinEdit1->setValue(vitralis::kDefaultPatchCount);

    // A dialog frame: a title bar with the close box only, and a size that cannot change.
    // Told to the window manager as a dialog-type window, yet without a window it belongs to,
    // so it stays the program's own entry in task bars.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_X11NetWmWindowTypeDialog);
    vitralis::AnnounceMoveAndCloseOnly(*this);
    setWindowTitle(vitralis::texts::kApplicationTitle);
    setFixedSize(329, 177);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    // Laid out in pixels for 96 dpi, whatever the screen's font size.
    setFont(FormFont(11));
    Label3->setFont(FormFont(13, true));
    Label4->setFont(FormFont(13));
    Label5->setFont(FormFont(12));
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5}) {
        label->adjustSize();  // labels take the size of their text
    }

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    for (QWidget* control :
         {static_cast<QWidget*>(Button1), static_cast<QWidget*>(CSpinEdit1),
          static_cast<QWidget*>(CSpinEdit1->editor()), static_cast<QWidget*>(ProgressBar1)}) {
        control->installEventFilter(this);
    }

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
    }
    Button1->setFocus(Qt::OtherFocusReason);

    inputGate_ = new TInputGate(*this);
    services_ = std::make_unique<vitralis::FormServices>(*this);
    command_ = std::make_unique<vitralis::ProcessFileCommand>(*services_, preview);
    command_->KeepDecoderReady();
}

TForm1::~TForm1() = default;

void TForm1::CreateDialogs()
{
    if (OpenDialog1 == nullptr) {
        OpenDialog1 = new TFileDialog(TFileDialog::Kind::Open, this);
        SaveDialog1 = new TFileDialog(TFileDialog::Kind::Save, this);
    }
}

bool TForm1::IsRunning() const
{
    return command_->IsRunning();
}

void TForm1::Button1Click(QObject*)
{
    if (IsRunning()) {
        // A run is already dispatching events: starting another inside it could redirect or
        // overwrite its output, so the click is refused with a beep.
        QApplication::beep();
        emit runFinished(vitralis::RunOutcome::Busy);
        return;
    }
    // However the run ends, the cursor comes back and a close that came during it takes
    // effect now.
    struct AfterRun {
        TForm1& form;
        ~AfterRun()
        {
            form.busyCursor_.Show(false);
            if (form.closeRequested_) {
                emit form.closed();
            }
        }
    };
    AfterRun afterRun{*this};
    busyCursor_.Show(true);
    const vitralis::RunOutcome outcome = command_->Run();
    // What was clicked or typed after the last dispatch is still queued and must not start
    // another run.
    RefuseQueuedInput();
    emit runFinished(outcome);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (IsEnter(*key)) {
            // The button is the window's default: plain Enter runs it from any control.
            if ((key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0) {
                Button1->click();
            }
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            return true;  // there is no cancel button
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    if (IsEnter(*event) || event->key() == Qt::Key_Escape) {
        eventFilter(this, event);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (IsRunning()) {
        // The run goes on to its end, the save included; the program ends after it.
        closeRequested_ = true;
        return;
    }
    emit closed();
}
