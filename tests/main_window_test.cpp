// The main window driven as a user would, with simulated keys and clicks.
#include <functional>
#include <memory>
#include <tuple>

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/TApplication.h"
#include "app/TPreviewPlacement.h"
#include "app/Unit1.h"
#include "app/preview/highgui_preview.h"
#include "command/patch_count.h"
#include "command/process_file_command.h"
#include "engine/compose_patchwork.h"

Q_DECLARE_METATYPE(vitralis::RunOutcome)

namespace {

// Answers modal windows as they come up, one scripted action per showing, and can act once
// in the middle of a run (while patches are drawn and no modal is up).
class ModalDriver : public QObject {
public:
    using Action = std::function<void(QWidget* modal)>;

    explicit ModalDriver(TForm1& form) : form_(form)
    {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(5);
    }

    void Then(Action action) { actions_.push_back(std::move(action)); }
    void DuringRun(std::function<void()> action) { duringRun_ = std::move(action); }

    QStringList seen;  // window titles of the modals, in order

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide) {
            handled_.remove(watched);  // the same dialog may come up again in the next run
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            const int progress = form_.ProgressBar1->value();
            if (duringRun_ && form_.IsRunning() && progress > 0 && progress < 100) {
                auto action = std::move(duringRun_);
                duringRun_ = nullptr;
                // Here, in the run's own dispatch: the loop's next turn may come only after
                // the run, whose last patches come faster than the turns.
                action();
            }
            return;
        }
        if (handled_.contains(modal)) {
            return;
        }
        handled_.insert(modal);
        modal->installEventFilter(this);
        seen << modal->windowTitle();
        if (actions_.isEmpty()) {
            QTest::keyClick(modal, Qt::Key_Escape);  // an unexpected modal: get it out of the way
            return;
        }
        // Run outside this timer's slot, so that the poll goes on while a modal opened by
        // the action itself is up.
        Action action = actions_.takeFirst();
        QPointer<QWidget> target(modal);
        QTimer::singleShot(0, this, [action, target] {
            if (target) {
                action(target);
            }
        });
    }

    TForm1& form_;
    QTimer timer_;
    QList<Action> actions_;
    std::function<void()> duringRun_;
    QSet<QObject*> handled_;  // modals acted on and still up
};

QLineEdit* FileNameEdit(QWidget* dialog)
{
    return dialog->findChild<QLineEdit*>("fileNameEdit");
}

// Types the name into the dialog as a user would and confirms with Enter.
ModalDriver::Action Choose(const QString& fileName)
{
    return [fileName](QWidget* dialog) {
        QLineEdit* edit = FileNameEdit(dialog);
        QVERIFY(edit != nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, fileName);
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

ModalDriver::Action Cancel()
{
    return [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); };
}

struct MessageSeen {
    QString title;
    QString text;
    int icon = -1;
    QStringList buttons;
    const QWindow* transientParent = nullptr;
    QPoint centre;
};

// Records the message box and presses `key` in it.
ModalDriver::Action Acknowledge(MessageSeen& seen, Qt::Key key = Qt::Key_Return)
{
    return [&seen, key](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box != nullptr);
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) {
            seen.buttons << button->text();
        }
        seen.transientParent =
            box->windowHandle() != nullptr ? box->windowHandle()->transientParent() : nullptr;
        seen.centre = box->geometry().center();
        QTest::keyClick(box, key);
    };
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowSettings();
    void startsWithButtonFocusedAndEnterRunsWithCount30();
    void countReads_data();
    void countReads();
    void countClampsWhenLeft_data();
    void countClampsWhenLeft();
    void countSteps_data();
    void countSteps();
    void stepButtonPutsFocusInControl();
    void keyboardEntrySelectsWholeText();
    void enterKeys_data();
    void enterKeys();
    void enterInCountRunsWithoutClamping_data();
    void enterInCountRunsWithoutClamping();
    void escapeDoesNothing();
    void heldEnterActsOnce_data();
    void heldEnterActsOnce();
    void dialogFilters();
    void dialogsRememberConfirmedNameAndFilter();
    void dialogCancelledBeforeFirstConfirmationChangesNothing_data();
    void dialogCancelledBeforeFirstConfirmationChangesNothing();
    void cancelledDialogReopensInItsFolder_data();
    void cancelledDialogReopensInItsFolder();
    void oneEnterOpensTypedPath_data();
    void oneEnterOpensTypedPath();
    void noCompletionListOnceTheDialogIsGone();
    void openDialogAcceptsOnlyExistingFiles();
    void saveOverwritesWithoutAskingAndAddsNoExtension();
    void messageBoxOnUnreadableInput_data();
    void messageBoxOnUnreadableInput();
    void hostileFileLeavesTheWindowOpen_data();
    void hostileFileLeavesTheWindowOpen();
    void busyCursorWhileTheRunWorks_data();
    void busyCursorWhileTheRunWorks();
    void progressBarIsBusyDuringAOnePieceSave_data();
    void progressBarIsBusyDuringAOnePieceSave();
    void secondClickDuringRunIsRefused();
    void inputQueuedDuringSaveIsRefused_data();
    void inputQueuedDuringSaveIsRefused();
    void closingWindowDuringRunFinishesAndSaves();
    void closingIdleWindowEndsProgram();
    void closingPreviewDuringRunReopensIt();
    void previewOpensBesideTheWindow();
    void previewTakesTheShapeOfEachNewResult();
    void twoRunsInARow();
    void exceptionInEventIsShownAndLoopGoesOn();

private:
    QString Path(const QString& name) const { return dir_.filePath(name); }
    cv::Mat Expected(int n) const;
    void Activate();

    QTemporaryDir dir_;
    QString input_;
    std::unique_ptr<TForm1> form_;
};

void MainWindowTest::initTestCase()
{
    qRegisterMetaType<vitralis::RunOutcome>();
    QVERIFY(dir_.isValid());
    // 64 x 16 gives patches of 100 x 25: results stay small even at a few dozen patches.
    cv::Mat picture(16, 64, CV_8UC3);
    cv::RNG rng(3);
    rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
    input_ = Path("entrada.png");
    QVERIFY(cv::imwrite(input_.toStdString(), picture));
}

void MainWindowTest::init()
{
    form_ = std::make_unique<TForm1>();
    form_->CreateDialogs();  // as the program does once the window is up
}

void MainWindowTest::cleanup()
{
    form_.reset();
}

void MainWindowTest::Activate()
{
    form_->show();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

cv::Mat MainWindowTest::Expected(int n) const
{
    return vitralis::ComposePatchwork(cv::imread(input_.toStdString(), cv::IMREAD_COLOR), n);
}

bool SameImage(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

void MainWindowTest::windowSettings()
{
    TForm1& form = *form_;
    form.show();
    QCOMPARE(form.windowTitle(), QString("Vitralis de imágenes"));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    const QPoint offCentre =
        form.geometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY(offCentre.manhattanLength() <= 2);  // centred, up to the rounding of odd sizes
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);

    // The texts are the system's own; the count's range and start are the command's.
    QCOMPARE(form.Button1->text(), QString("Procesar archivo"));
    QVERIFY(form.Button1->isDefault());
    QCOMPARE(form.Label1->text(), QString("Número de parches:"));
    QCOMPARE(form.Label2->text(), QString("Progreso"));
    QCOMPARE(form.CSpinEdit1->minValue(), vitralis::kMinPatchCount);
    QCOMPARE(form.CSpinEdit1->maxValue(), vitralis::kMaxPatchCount);
    QCOMPARE(form.CSpinEdit1->text(), QString::number(vitralis::kDefaultPatchCount));
    QCOMPARE(form.ProgressBar1->minimum(), 0);
    QCOMPARE(form.ProgressBar1->maximum(), 100);
    QCOMPARE(form.ProgressBar1->value(), 0);
    QCOMPARE(form.ProgressBar1->focusPolicy(), Qt::NoFocus);

    // The credits: a bold title line above two plain ones.
    QVERIFY(form.Label3->font().bold());
    QVERIFY(!form.Label4->font().bold() && !form.Label5->font().bold());
    QVERIFY(form.Label3->geometry().bottom() < form.Label4->geometry().top());
    QVERIFY(form.Label4->geometry().bottom() < form.Label5->geometry().top());

    // Every control inside the window, none over another, and every text shown whole.
    const QList<QWidget*> controls = {form.Label1, form.Label2,     form.Label3,  form.Label4,
                                      form.Label5, form.CSpinEdit1, form.Button1, form.ProgressBar1};
    for (int i = 0; i < controls.size(); ++i) {
        const QRect area = controls[i]->geometry();
        QVERIFY2(form.rect().contains(area), qPrintable(controls[i]->objectName()));
        for (int j = i + 1; j < controls.size(); ++j) {
            QVERIFY2(!area.intersects(controls[j]->geometry()),
                     qPrintable(controls[i]->objectName() + " over " + controls[j]->objectName()));
        }
    }
    for (QLabel* label : {form.Label1, form.Label2, form.Label3, form.Label4, form.Label5}) {
        QVERIFY2(label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(label->text()) &&
                     label->contentsRect().height() >= label->fontMetrics().height(),
                 qPrintable(label->objectName() + " clips \"" + label->text() + "\""));
    }
    QVERIFY(form.Button1->width() >= form.Button1->sizeHint().width());
    QLineEdit* edit = form.CSpinEdit1->editor();
    QVERIFY2(edit->width() >=
                 edit->fontMetrics().horizontalAdvance(QString::number(vitralis::kMaxPatchCount)),
             "the largest count does not fit");

    for (QToolButton* step : {form.CSpinEdit1->upButton(), form.CSpinEdit1->downButton()}) {
        QVERIFY(step->autoRepeat());
        QCOMPARE(step->autoRepeatDelay(), 400);
        QCOMPARE(step->autoRepeatInterval(), 100);
    }
}

void MainWindowTest::startsWithButtonFocusedAndEnterRunsWithCount30()
{
    Activate();
    QVERIFY(form_->Button1->hasFocus());
    ModalDriver driver(*form_);
    driver.Then(Choose(input_));
    driver.Then(Choose(Path("treinta.png")));
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::Saved);
    QVERIFY(SameImage(cv::imread(Path("treinta.png").toStdString()), Expected(30)));
    QCOMPARE(form_->ProgressBar1->value(), 100);
}

void MainWindowTest::countReads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("textAfter");
    // What the parse makes of a text is the parse's own test; here, what the control adds: the
    // text of an integer stays as typed and is not clamped, any other text is rewritten to "1".
    QTest::newRow("above range, not clamped on read") << "5000" << 5000 << "5000";
    QTest::newRow("below range") << "-4" << -4 << "-4";
    QTest::newRow("blanks and hexadecimal stay as typed") << "  $1F" << 31 << "  $1F";
    QTest::newRow("empty") << "" << 1 << "1";
    QTest::newRow("trailing junk") << "12x" << 1 << "1";
    QTest::newRow("past 32 bits") << "4294967326" << 1 << "1";
}

void MainWindowTest::countReads()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, textAfter);
    form_->CSpinEdit1->setText(text);
    QCOMPARE(form_->CSpinEdit1->value(), value);
    QCOMPARE(form_->CSpinEdit1->text(), textAfter);
}

void MainWindowTest::countClampsWhenLeft_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("textAfter");
    QTest::newRow("in range") << "12"
                              << "12";
    QTest::newRow("above") << "5000"
                           << "1000";
    QTest::newRow("zero") << "0"
                          << "1";
    QTest::newRow("negative") << "-3"
                              << "1";
    QTest::newRow("not a number") << "abc"
                                  << "1";
    QTest::newRow("empty") << ""
                           << "1";
    QTest::newRow("hex in range") << "$20"
                                  << "32";
}

void MainWindowTest::countClampsWhenLeft()
{
    QFETCH(QString, text);
    QFETCH(QString, textAfter);
    Activate();
    QLineEdit* edit = form_->CSpinEdit1->editor();
    edit->setFocus(Qt::TabFocusReason);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    if (text.isEmpty()) {
        QTest::keyClick(edit, Qt::Key_Delete);
    }
    QTest::keyClick(edit, Qt::Key_Tab);
    QVERIFY(form_->Button1->hasFocus());
    QCOMPARE(form_->CSpinEdit1->text(), textAfter);
}

void MainWindowTest::countSteps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("how");  // 0: Up key, 1: Down key, 2: up button, 3: down button
    QTest::addColumn<QString>("textAfter");
    QTest::newRow("up key") << "30" << 0 << "31";
    QTest::newRow("down key") << "30" << 1 << "29";
    QTest::newRow("up button") << "30" << 2 << "31";
    QTest::newRow("down button") << "30" << 3 << "29";
    QTest::newRow("up at max stays") << "1000" << 0 << "1000";
    QTest::newRow("down at min stays") << "1" << 1 << "1";
    QTest::newRow("down from far above") << "5000" << 3 << "1000";
    QTest::newRow("up from below") << "-20" << 2 << "1";
    QTest::newRow("up from junk reads 1") << "abc" << 0 << "2";
    QTest::newRow("up from int max") << "2147483647" << 0 << "1000";
}

void MainWindowTest::countSteps()
{
    QFETCH(QString, text);
    QFETCH(int, how);
    QFETCH(QString, textAfter);
    TCSpinEdit& spin = *form_->CSpinEdit1;
    form_->show();
    spin.setText(text);
    switch (how) {
    case 0:
        QTest::keyClick(spin.editor(), Qt::Key_Up);
        break;
    case 1:
        QTest::keyClick(spin.editor(), Qt::Key_Down);
        break;
    case 2:
        QTest::mouseClick(spin.upButton(), Qt::LeftButton);
        break;
    default:
        QTest::mouseClick(spin.downButton(), Qt::LeftButton);
        break;
    }
    QCOMPARE(spin.text(), textAfter);
}

void MainWindowTest::stepButtonPutsFocusInControl()
{
    Activate();
    QVERIFY(form_->Button1->hasFocus());
    QTest::mouseClick(form_->CSpinEdit1->upButton(), Qt::LeftButton);
    QVERIFY(form_->CSpinEdit1->editor()->hasFocus());
    QCOMPARE(form_->CSpinEdit1->text(), QString("31"));
}

void MainWindowTest::keyboardEntrySelectsWholeText()
{
    Activate();
    form_->CSpinEdit1->setText("123");
    QTest::keyClick(form_->Button1, Qt::Key_Tab);
    QLineEdit* edit = form_->CSpinEdit1->editor();
    QVERIFY(edit->hasFocus());
    QCOMPARE(edit->selectedText(), QString("123"));
    QTest::keyClicks(edit, "7");  // typing replaces the whole count
    QCOMPARE(edit->text(), QString("7"));
}

void MainWindowTest::enterKeys_data()
{
    QTest::addColumn<bool>("inCount");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("runs");
    QTest::newRow("Enter on button") << false << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    QTest::newRow("keypad Enter on button") << false << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("Enter in count") << true << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    QTest::newRow("Shift+Enter") << false << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false;
    QTest::newRow("Ctrl+Enter in count") << true << int(Qt::Key_Return) << int(Qt::ControlModifier) << false;
    QTest::newRow("Alt+Enter") << false << int(Qt::Key_Return) << int(Qt::AltModifier) << false;
}

void MainWindowTest::enterKeys()
{
    QFETCH(bool, inCount);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, runs);
    Activate();
    QWidget* target = inCount ? static_cast<QWidget*>(form_->CSpinEdit1->editor()) : form_->Button1;
    target->setFocus(Qt::OtherFocusReason);
    ModalDriver driver(*form_);
    driver.Then(Cancel());
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(finished.count(), runs ? 1 : 0);
    QCOMPARE(driver.seen.size(), runs ? 1 : 0);
    QVERIFY(form_->isVisible());
}

void MainWindowTest::enterInCountRunsWithoutClamping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("patches");
    QTest::addColumn<QString>("textAfter");
    QTest::newRow("zero reaches the command as 1") << "0" << 1 << "0";
    QTest::newRow("negative") << "-7" << 1 << "-7";
    QTest::newRow("not a number reads as 1") << "x" << 1 << "1";
    QTest::newRow("in range") << "3" << 3 << "3";
}

void MainWindowTest::enterInCountRunsWithoutClamping()
{
    QFETCH(QString, text);
    QFETCH(int, patches);
    QFETCH(QString, textAfter);
    Activate();
    QLineEdit* edit = form_->CSpinEdit1->editor();
    edit->setFocus(Qt::TabFocusReason);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    ModalDriver driver(*form_);
    driver.Then(Choose(input_));
    driver.Then(Choose(Path("conteo.png")));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(driver.seen.size(), 2);
    QVERIFY(SameImage(cv::imread(Path("conteo.png").toStdString()), Expected(patches)));
    QCOMPARE(form_->CSpinEdit1->text(), textAfter);
}

void MainWindowTest::escapeDoesNothing()
{
    Activate();
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QSignalSpy closed(form_.get(), &TForm1::closed);
    QTest::keyClick(form_->Button1, Qt::Key_Escape);
    QTest::keyClick(form_->CSpinEdit1->editor(), Qt::Key_Escape);
    QTest::keyClick(form_.get(), Qt::Key_Escape);
    QVERIFY(form_->isVisible());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(closed.count(), 0);
    QCOMPARE(form_->CSpinEdit1->text(), QString("30"));
}

// A held Enter repeats into whatever its first press brought up. The repeats confirm no
// dialog, though each starts from last time's name, and start no run: flagged as repeats, or
// as X sends them, each a release and a press at the same time, when Qt has not flagged them.
void MainWindowTest::heldEnterActsOnce_data()
{
    QTest::addColumn<bool>("flagged");
    QTest::newRow("flagged") << true;
    QTest::newRow("release and press at the same time") << false;
}

void MainWindowTest::heldEnterActsOnce()
{
    QFETCH(bool, flagged);
    const auto repeats = [flagged](QWidget* target) {
        constexpr quint32 kReturnKeycode = 36;
        for (ulong at = 5000; at < 5120; at += 40) {
            if (flagged) {
                QTest::simulateEvent(target, true, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                                     true);
                continue;
            }
            for (QEvent::Type type : {QEvent::KeyRelease, QEvent::KeyPress}) {
                QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, kReturnKeycode, 0, 0,
                              QStringLiteral("\r"));
                key.setTimestamp(at);
                QApplication::sendEvent(target, &key);
            }
        }
    };
    Activate();
    ModalDriver driver(*form_);
    driver.Then(Choose(input_));
    driver.Then(Choose(Path("mantenido.png")));
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QTest::keyClick(form_->Button1, Qt::Key_Return);
    QCOMPARE(finished.count(), 1);

    repeats(form_->Button1);
    QCOMPARE(finished.count(), 1);

    bool openStayed = false;
    bool saveStayed = false;
    driver.Then([&](QWidget* dialog) {
        repeats(FileNameEdit(dialog));
        openStayed = dialog->isVisible();
        QTest::keyClick(FileNameEdit(dialog), Qt::Key_Return);
    });
    driver.Then([&](QWidget* dialog) {
        repeats(FileNameEdit(dialog));
        saveStayed = dialog->isVisible();
        static_cast<QDialog*>(dialog)->reject();
    });
    QTest::keyClick(form_->Button1, Qt::Key_Return);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(finished.at(1).at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::Cancelled);
    QVERIFY(openStayed);
    QVERIFY(saveStayed);
    QCOMPARE(driver.seen.size(), 4);
}

void MainWindowTest::dialogFilters()
{
    const QStringList expected = {
        "Todos los formatos (*.bmp *.dib *.jpg *.jpeg *.jpe *.tif *.tiff *.png *.gif)",
        "Archivos BMP (*.bmp *.dib)",
        "Archivos JPG (*.jpg *.jpeg *.jpe)",
        "Archivos TIF (*.tif *.tiff)",
        "Archivos GIF (*.gif)",
        "Otros (*)",
    };
    for (TFileDialog* dialog : {form_->OpenDialog1, form_->SaveDialog1}) {
        QCOMPARE(dialog->nameFilters(), expected);
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(dialog->testOption(QFileDialog::HideNameFilterDetails));
        QVERIFY(!dialog->testOption(QFileDialog::ReadOnly));
    }
    QCOMPARE(form_->OpenDialog1->fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(form_->SaveDialog1->acceptMode(), QFileDialog::AcceptSave);
    QVERIFY(form_->SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
    QVERIFY(form_->SaveDialog1->defaultSuffix().isEmpty());
}

void MainWindowTest::dialogsRememberConfirmedNameAndFilter()
{
    const QStringList filters = form_->OpenDialog1->nameFilters();
    const QStringList shown = {"Todos los formatos", "Archivos BMP", "Archivos JPG",
                               "Archivos TIF",       "Archivos GIF", "Otros"};
    ModalDriver driver(*form_);
    QString filterAtOpen;
    QString nameAtOpen;
    auto look = [&](QWidget* modal) {
        auto* dialog = static_cast<QFileDialog*>(modal);
        filterAtOpen = dialog->selectedNameFilter();
        nameAtOpen = FileNameEdit(dialog)->text();
    };

    // First time: entry 1, no name. Pick "Otros" and a file, then cancel the save dialog.
    driver.Then([&](QWidget* modal) {
        look(modal);
        static_cast<QFileDialog*>(modal)->selectNameFilter(filters[5]);
        Choose(input_)(modal);
    });
    driver.Then(Cancel());
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(filterAtOpen, shown[0]);
    QVERIFY(nameAtOpen.isEmpty());

    // Second time: starts from what was confirmed. Change both, then cancel.
    driver.Then([&](QWidget* modal) {
        look(modal);
        static_cast<QFileDialog*>(modal)->selectNameFilter(filters[2]);
        FileNameEdit(modal)->setText("otra.jpg");
        Cancel()(modal);
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(filterAtOpen, shown[5]);
    QCOMPARE(nameAtOpen, QFileInfo(input_).fileName());
    QCOMPARE(form_->OpenDialog1->directory().absolutePath(), QFileInfo(input_).absolutePath());

    // Third time: the cancelled session changed nothing. The save dialog has its own memory.
    QString saveFilter;
    driver.Then([&](QWidget* modal) {
        look(modal);
        QTest::keyClick(FileNameEdit(modal), Qt::Key_Return);
    });
    driver.Then([&](QWidget* modal) {
        saveFilter = static_cast<QFileDialog*>(modal)->selectedNameFilter();
        Cancel()(modal);
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(filterAtOpen, shown[5]);
    QCOMPARE(nameAtOpen, QFileInfo(input_).fileName());
    QCOMPARE(saveFilter, shown[0]);
}

void MainWindowTest::dialogCancelledBeforeFirstConfirmationChangesNothing_data()
{
    QTest::addColumn<bool>("saveDialog");
    QTest::newRow("open dialog") << false;
    QTest::newRow("save dialog") << true;
}

void MainWindowTest::dialogCancelledBeforeFirstConfirmationChangesNothing()
{
    QFETCH(bool, saveDialog);
    // The picture's folder is the starting one, so the typed name is one the dialog knows
    // and selects in its list as well.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
    const QString typed = QFileInfo(input_).fileName();
    ModalDriver driver(*form_);
    QString filterAtOpen = "unset";
    QString nameAtOpen = "unset";
    QString folderAtOpen;
    bool enterConfirmedNothing = false;
    auto skipToSave = [&] {
        if (saveDialog) {
            driver.Then(Choose(input_));
        }
    };

    skipToSave();
    driver.Then([&](QWidget* modal) {
        auto* dialog = static_cast<QFileDialog*>(modal);
        dialog->selectNameFilter(dialog->nameFilters().last());
        QTest::keyClicks(FileNameEdit(dialog), typed);
        Cancel()(modal);
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);

    skipToSave();
    driver.Then([&](QWidget* modal) {
        auto* dialog = static_cast<QFileDialog*>(modal);
        filterAtOpen = dialog->selectedNameFilter();
        nameAtOpen = FileNameEdit(dialog)->text();
        folderAtOpen = dialog->directory().absolutePath();
        // With nothing chosen, Enter confirms nothing and the dialog stays up.
        QTest::keyClick(FileNameEdit(dialog), Qt::Key_Return);
        enterConfirmedNothing = dialog->isVisible();
        Cancel()(modal);
    });
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QDir::setCurrent(previous);

    QCOMPARE(filterAtOpen, QString("Todos los formatos"));
    QCOMPARE(nameAtOpen, QString());
    QCOMPARE(folderAtOpen, QFileInfo(input_).absolutePath());
    QVERIFY(enterConfirmedNothing);
    QCOMPARE(finished.at(0).at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::Cancelled);
    QCOMPARE(driver.seen.size(), saveDialog ? 4 : 2);
}

void MainWindowTest::cancelledDialogReopensInItsFolder_data()
{
    QTest::addColumn<bool>("saveDialog");
    QTest::addColumn<bool>("confirmedBefore");
    QTest::newRow("open dialog, nothing confirmed yet: where it first opened") << false << false;
    QTest::newRow("open dialog: the confirmed file's folder") << false << true;
    QTest::newRow("save dialog: the confirmed file's folder") << true << true;
}

// The user goes into another folder, from the name box as from the keyboard, and cancels.
void MainWindowTest::cancelledDialogReopensInItsFolder()
{
    QFETCH(bool, saveDialog);
    QFETCH(bool, confirmedBefore);
    const QString other = Path("otra-carpeta");
    QVERIFY(QDir().mkpath(other));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
    ModalDriver driver(*form_);
    if (confirmedBefore) {
        driver.Then(Choose(input_));
        driver.Then(saveDialog ? Choose(Path("carpeta.png")) : Cancel());
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
    }
    QString folderAfterNavigating;
    QString folderAtOpen;
    auto skipToSave = [&] {
        if (saveDialog) {
            driver.Then(Choose(input_));
        }
    };
    skipToSave();
    driver.Then([&](QWidget* modal) {
        Choose(other)(modal);
        folderAfterNavigating = static_cast<QFileDialog*>(modal)->directory().absolutePath();
        Cancel()(modal);
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QDir::setCurrent(other);  // and the program's own folder is no guide either
    skipToSave();
    driver.Then([&](QWidget* modal) {
        folderAtOpen = static_cast<QFileDialog*>(modal)->directory().absolutePath();
        Cancel()(modal);
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QDir::setCurrent(previous);
    QCOMPARE(folderAfterNavigating, QFileInfo(other).absoluteFilePath());
    QCOMPARE(folderAtOpen, QFileInfo(input_).absolutePath());
}

void MainWindowTest::oneEnterOpensTypedPath_data()
{
    // 0: list closed, 1: list open, 2: open with another entry current, 3: open while the
    // file list still holds a folder that the typing went through
    QTest::addColumn<int>("completion");
    QTest::addColumn<QString>("opened");  // what the name box shows then, after the typed path
    QTest::newRow("completion list closed") << 0 << "";
    QTest::newRow("completion list open") << 1 << "";
    // Picked in the list, the entry fills the name box: that is what opens.
    QTest::newRow("another entry current in the list") << 2 << ".gif";
    QTest::newRow("a folder left selected in the file list") << 3 << "";
}

void MainWindowTest::oneEnterOpensTypedPath()
{
    QFETCH(int, completion);
    QFETCH(QString, opened);
    // A second name that the typed one is the start of, so the list has more than one entry.
    const QString longer = input_ + ".gif";
    QVERIFY(QFile::copy(input_, longer) || QFileInfo::exists(longer));
    QVERIFY(QDir().mkpath(Path("carpeta-vieja")));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));  // where the dialog opens
    Activate();
    ModalDriver driver(*form_);
    bool completionShown = false;
    driver.Then([&](QWidget* modal) {
        QLineEdit* edit = FileNameEdit(modal);
        QAbstractItemView* list = edit->completer()->popup();
        QTest::keyClicks(edit, input_);
        QTRY_VERIFY_WITH_TIMEOUT(list->isVisible() && list->model()->rowCount() >= 2, 10000);
        completionShown = true;
        QWidget* target = list;
        if (completion == 0) {
            list->hide();
            target = edit;
        } else if (completion == 3) {
            auto* files = modal->findChild<QAbstractItemView*>("listView");
            QVERIFY(files != nullptr);
            QTRY_VERIFY(files->model()->rowCount(files->rootIndex()) > 0);
            for (int row = 0; row < files->model()->rowCount(files->rootIndex()); ++row) {
                const QModelIndex index = files->model()->index(row, 0, files->rootIndex());
                if (index.data().toString() == "carpeta-vieja") {
                    files->selectionModel()->select(index,
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
                }
            }
            QVERIFY(files->selectionModel()->hasSelection());
            edit->setText(input_);  // the box still shows the typed path
        } else if (completion == 2) {
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                const QModelIndex index = list->model()->index(row, 0);
                if (index.data().toString().endsWith(".gif")) {
                    list->setCurrentIndex(index);  // as the pointer resting on it does
                }
            }
        }
        QTest::keyClick(target, Qt::Key_Return);
    });
    driver.Then(Cancel());
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QDir::setCurrent(previous);
    QVERIFY(completionShown);
    // Opened: the save dialog came next, and the open dialog holds the typed file.
    QCOMPARE(driver.seen.size(), 2);
    QCOMPARE(form_->OpenDialog1->FileName(), input_ + opened);
    QCOMPARE(finished.at(0).at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::Cancelled);
    QFile::remove(longer);
}

// Counts the showings of a window while another is hidden, and holds back the focus leaving
// the widgets it is put on: under X the name box hears that its dialog has gone only 0.4 s
// later, which is what keeps its completion list waiting for a match.
class ShowingsWithout : public QObject {
public:
    explicit ShowingsWithout(const QWidget& other) : other_(other) {}
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !other_.isVisible()) {
            ++count;
        }
        return event->type() == QEvent::FocusOut || QObject::eventFilter(watched, event);
    }

private:
    const QWidget& other_;
};

// A new name matches nothing in its folder, until the run saves the file there. The dialog's
// folder list then reloads, and its completion list, which would complete the name now, must
// not come up without the dialog: it would take the keyboard and the next Enter.
void MainWindowTest::noCompletionListOnceTheDialogIsGone()
{
    const QString output = Path("completada.png");
    QCompleter* completer = FileNameEdit(form_->SaveDialog1)->completer();
    auto* model = form_->SaveDialog1->findChild<QFileSystemModel*>();
    QVERIFY(completer != nullptr && model != nullptr);
    ShowingsWithout strayLists(*form_->SaveDialog1);
    completer->popup()->installEventFilter(&strayLists);
    FileNameEdit(form_->SaveDialog1)->installEventFilter(&strayLists);
    bool reloaded = false;
    connect(model, &QFileSystemModel::directoryLoaded, this, [&](const QString& folder) {
        reloaded = reloaded || (folder == dir_.path() && model->index(output).isValid());
    });
    Activate();
    ModalDriver driver(*form_);
    driver.Then(Choose(input_));
    driver.Then(Choose(output));
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QTest::keyClick(form_->Button1, Qt::Key_Return);
    QCOMPARE(finished.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(reloaded, 10000);
    QCOMPARE(strayLists.count, 0);
    QVERIFY(!completer->popup()->isVisible());
}

void MainWindowTest::openDialogAcceptsOnlyExistingFiles()
{
    ModalDriver driver(*form_);
    bool stayedOpen = false;
    driver.Then([&](QWidget* modal) {
        Choose(Path("no-existe.png"))(modal);
        QTest::qWait(50);
        // Qt says why in a box of its own, which the driver closes; the dialog stays up.
        stayedOpen = modal->isVisible();
        static_cast<QDialog*>(modal)->reject();
    });
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QVERIFY(stayedOpen);
    QCOMPARE(driver.seen.size(), 2);
    QCOMPARE(finished.at(0).at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::Cancelled);
    QCOMPARE(form_->ProgressBar1->value(), 0);
}

void MainWindowTest::saveOverwritesWithoutAskingAndAddsNoExtension()
{
    form_->CSpinEdit1->setText("2");
    const QString existing = Path("existente.png");
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old contents");
    }
    ModalDriver driver(*form_);
    driver.Then(Choose(input_));
    driver.Then(Choose(existing));
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(driver.seen.size(), 2);  // no question about overwriting
    QVERIFY(SameImage(cv::imread(existing.toStdString()), Expected(2)));

    // A name without extension reaches the library as typed; it cannot pick a format.
    MessageSeen message;
    driver.Then(Choose(input_));
    driver.Then(Choose(Path("sin-extension")));
    driver.Then(Acknowledge(message));
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(message.text, QString("No se puede escribir el resultado."));
    QVERIFY(!QFileInfo::exists(Path("sin-extension")));
    QVERIFY(!QFileInfo::exists(Path("sin-extension.png")));
    QCOMPARE(form_->ProgressBar1->value(), 100);
}

void MainWindowTest::messageBoxOnUnreadableInput_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter presses OK") << int(Qt::Key_Return);
    QTest::newRow("Esc presses OK") << int(Qt::Key_Escape);
}

void MainWindowTest::messageBoxOnUnreadableInput()
{
    QFETCH(int, key);
    const QString notImage = Path("texto.png");
    {
        QFile file(notImage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("esto no es una imagen\n");
    }
    Activate();
    ModalDriver driver(*form_);
    MessageSeen message;
    driver.Then(Choose(notImage));
    driver.Then(Acknowledge(message, Qt::Key(key)));
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(finished.at(0).at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::ReadFailed);
    QCOMPARE(driver.seen.size(), 2);  // no save dialog after the message
    QCOMPARE(message.title, QString("Vitralis de imágenes"));
    QCOMPARE(message.text, QString("No se puede leer el archivo de imagen."));
    QCOMPARE(message.icon, int(QMessageBox::NoIcon));
    QCOMPARE(message.buttons, QStringList{"OK"});
    // Kept above the main window, not above Qt's hidden group leader.
    QCOMPARE(message.transientParent, form_->windowHandle());
    const QPoint offCentre = message.centre - QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY(offCentre.manhattanLength() <= 2);
    QCOMPARE(form_->ProgressBar1->value(), 0);
}

void MainWindowTest::hostileFileLeavesTheWindowOpen_data()
{
    QTest::addColumn<QString>("fileName");
    const QDir folder(VITRALIS_HOSTILE_DIR);
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        QTest::newRow(name.toUtf8().constData()) << folder.filePath(name);
    }
}

// A file that ends the decoder ends only its child: the window shows the read message (or,
// for a file that does decode, goes on to the save dialog), and the next run works.
void MainWindowTest::hostileFileLeavesTheWindowOpen()
{
    QFETCH(QString, fileName);
    Activate();
    ModalDriver driver(*form_);
    MessageSeen message;
    driver.Then(Choose(fileName));
    driver.Then([&message](QWidget* modal) {
        if (qobject_cast<QMessageBox*>(modal) != nullptr) {
            Acknowledge(message)(modal);
        } else {
            Cancel()(modal);
        }
    });
    driver.Then(Choose(input_));
    driver.Then(Choose(Path("despues.png")));
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    const auto outcome = finished.at(0).at(0).value<vitralis::RunOutcome>();
    if (outcome == vitralis::RunOutcome::ReadFailed) {
        QCOMPARE(message.text, QString("No se puede leer el archivo de imagen."));
    } else {
        QCOMPARE(outcome, vitralis::RunOutcome::Cancelled);
    }
    QVERIFY(form_->isVisible());
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(finished.at(1).at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::Saved);
}

void MainWindowTest::busyCursorWhileTheRunWorks_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");  // empty: the save dialog is cancelled
    QTest::addColumn<bool>("message");
    QTest::newRow("saved") << "entrada.png"
                           << "ocupado.png" << false;
    QTest::newRow("save failed: the message") << "entrada.png"
                                              << "ocupado-sin-extension" << true;
    QTest::newRow("unreadable: the message") << "texto.png"
                                             << "" << true;
    QTest::newRow("save dialog cancelled") << "entrada.png"
                                           << "" << false;
}

// Busy while the picture loads and the patches are drawn; the ordinary cursor while the user
// is asked something and after the run, however it ended.
void MainWindowTest::busyCursorWhileTheRunWorks()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(bool, message);
    {
        QFile text(Path("texto.png"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("esto no es una imagen\n");
    }
    form_->CSpinEdit1->setText("40");
    ModalDriver driver(*form_);
    QList<bool> busyAtModal;
    auto noted = [&](ModalDriver::Action action) {
        return [&busyAtModal, action](QWidget* modal) {
            busyAtModal << (QApplication::overrideCursor() != nullptr);
            action(modal);
        };
    };
    driver.Then(noted(Choose(Path(input))));
    if (input == "entrada.png") {
        driver.Then(noted(output.isEmpty() ? Cancel() : Choose(Path(output))));
    }
    MessageSeen seen;
    if (message) {
        driver.Then(noted(Acknowledge(seen)));
    }
    int busyShape = -1;
    driver.DuringRun([&] {
        const QCursor* cursor = QApplication::overrideCursor();
        busyShape = cursor != nullptr ? int(cursor->shape()) : -1;
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(busyAtModal.size(), 1 + (input == "entrada.png" ? 1 : 0) + (message ? 1 : 0));
    QVERIFY(!busyAtModal.contains(true));
    QCOMPARE(seen.text.isEmpty(), !message);
    // A name without an extension is refused before the first patch.
    if (!output.isEmpty() && output.contains('.')) {
        QCOMPARE(busyShape, int(Qt::WaitCursor));
    }
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void MainWindowTest::progressBarIsBusyDuringAOnePieceSave_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("busy");
    QTest::newRow("in one piece: no encoder tells its progress") << "ocupada.webp" << true;
    QTest::newRow("band by band: the patches tell it") << "ocupada.png" << false;
}

// While a result saved in one piece is encoded, the bar shows Qt's busy indicator under the
// busy cursor; it is full again once the run ends.
void MainWindowTest::progressBarIsBusyDuringAOnePieceSave()
{
    QFETCH(QString, output);
    QFETCH(bool, busy);
    form_->CSpinEdit1->setText("40");  // 4000 x 1000: a second or more of WebP's encoder
    ModalDriver driver(*form_);
    driver.Then(Choose(input_));
    driver.Then(Choose(Path(output)));
    int busyPolls = 0;
    bool cursorWhileBusy = true;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (form_->IsRunning() && form_->ProgressBar1->maximum() == 0) {
            ++busyPolls;
            const QCursor* cursor = QApplication::overrideCursor();
            cursorWhileBusy = cursorWhileBusy && cursor != nullptr && cursor->shape() == Qt::WaitCursor;
        }
    });
    poll.start(5);
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::Saved);
    QCOMPARE(busyPolls > 0, busy);
    QVERIFY(cursorWhileBusy);
    QCOMPARE(form_->ProgressBar1->minimum(), 0);
    QCOMPARE(form_->ProgressBar1->maximum(), 100);
    QCOMPARE(form_->ProgressBar1->value(), 100);
}

void MainWindowTest::secondClickDuringRunIsRefused()
{
    form_->CSpinEdit1->setText("40");
    ModalDriver driver(*form_);
    driver.Then(Choose(input_));
    driver.Then(Choose(Path("primera.png")));
    // Were the nested click to run, it would open the open dialog and then save elsewhere.
    driver.Then(Choose(input_));
    driver.Then(Choose(Path("anidada.png")));
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    driver.DuringRun([this] {
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        QTest::keyClick(form_->Button1, Qt::Key_Return);
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(finished.count(), 3);
    QCOMPARE(finished.at(0).at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::Busy);
    QCOMPARE(finished.at(1).at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::Busy);
    QCOMPARE(finished.at(2).at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::Saved);
    QCOMPARE(driver.seen.size(), 2);
    QVERIFY(!QFileInfo::exists(Path("anidada.png")));
    QVERIFY(SameImage(cv::imread(Path("primera.png").toStdString()), Expected(40)));
}

// Stands for the window system holding the user's input while a result is saved in one piece
// after the last patch: the events are queued once the last patch is drawn and reach the
// window when it next dispatches.
// Stands for the window system holding the user's input while a result is saved in one piece
// after the last patch: the events are queued once the last patch is drawn and reach the
// window when it next dispatches.
class QueueInputAtFinish : public vitralis::PreviewSink {
public:
    explicit QueueInputAtFinish(bool click) : click_(click) {}
    void Aim(QWidget* target) { target_ = target; }

    void Begin(const vitralis::PatchworkGeometry&, const cv::Mat&) override {}
    void PatchDone(int, int, const vitralis::PatchOffset&) override {}
    void Finish() override
    {
        const QPoint centre = target_->rect().center();
        if (click_) {
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QCoreApplication::postEvent(target_,
                                            new QMouseEvent(type, centre, target_->mapToGlobal(centre),
                                                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            }
        } else {
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QCoreApplication::postEvent(target_, new QKeyEvent(type, Qt::Key_Return, Qt::NoModifier));
            }
        }
    }

private:
    bool click_;
    QWidget* target_ = nullptr;
};

void MainWindowTest::inputQueuedDuringSaveIsRefused_data()
{
    QTest::addColumn<bool>("click");
    QTest::newRow("click on the button") << true;
    QTest::newRow("Enter") << false;
}

void MainWindowTest::inputQueuedDuringSaveIsRefused()
{
    QFETCH(bool, click);
    QueueInputAtFinish sink(click);
    form_ = std::make_unique<TForm1>(&sink);
    sink.Aim(form_->Button1);
    Activate();
    form_->CSpinEdit1->setText("3");
    ModalDriver driver(*form_);
    driver.Then(Choose(input_));
    driver.Then(Choose(Path("guardando.sr")));
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QSignalSpy refused(&form_->InputGate(), &TInputGate::refused);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QTest::qWait(200);  // time for a run the queued input would have started
    // The one-piece save dispatches events: the input is refused there as Busy, with the
    // beep, or by the gate once the run ends; either way it starts nothing.
    QCOMPARE(finished.count() - 1 + refused.count(), 1);
    QCOMPARE(finished.last().at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::Saved);
    if (finished.count() == 2) {
        QCOMPARE(finished.at(0).at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::Busy);
    }
    QCOMPARE(driver.seen.size(), 2);
    QVERIFY(SameImage(cv::imread(Path("guardando.sr").toStdString()), Expected(3)));
    form_.reset();
}

void MainWindowTest::closingWindowDuringRunFinishesAndSaves()
{
    form_->CSpinEdit1->setText("40");
    form_->show();
    ModalDriver driver(*form_);
    driver.Then(Choose(input_));
    driver.Then(Choose(Path("cerrada.png")));
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QSignalSpy closed(form_.get(), &TForm1::closed);
    bool closedDuringRun = false;
    driver.DuringRun([&] {
        form_->close();
        closedDuringRun = closed.count() > 0;
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QVERIFY(!closedDuringRun);
    QVERIFY(!form_->isVisible());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(closed.count(), 1);
    QVERIFY(SameImage(cv::imread(Path("cerrada.png").toStdString()), Expected(40)));
    QCOMPARE(form_->ProgressBar1->value(), 100);
}

void MainWindowTest::closingIdleWindowEndsProgram()
{
    form_->show();
    QSignalSpy closed(form_.get(), &TForm1::closed);
    form_->close();
    QCOMPARE(closed.count(), 1);
}

QWidget* PreviewWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "Resultado") {
            return widget;
        }
    }
    return nullptr;
}

void MainWindowTest::closingPreviewDuringRunReopensIt()
{
    vitralis::HighguiPreview preview("Resultado");
    form_ = std::make_unique<TForm1>(&preview);
    form_->CSpinEdit1->setText("40");
    form_->show();
    ModalDriver driver(*form_);
    driver.Then(Choose(input_));
    driver.Then(Choose(Path("vista.png")));
    // Closed just before the run's second refresh, which may be its last: the patches can come
    // faster than the event loop's turns, so a close from there might come only after it.
    bool closedIt = false;
    int shows = 0;
    preview.SetShowingHook([&](const cv::Size&, bool) {
        QWidget* window = PreviewWindow();
        if (++shows == 2 && window != nullptr && window->isVisible()) {
            window->close();  // as the user's close box does
            closedIt = !window->isVisible();
        }
    });
    QSignalSpy closed(form_.get(), &TForm1::closed);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QVERIFY(closedIt);
    QVERIFY(PreviewWindow() != nullptr);
    QVERIFY(PreviewWindow()->isVisible());
    QCOMPARE(closed.count(), 0);
    QVERIFY(SameImage(cv::imread(Path("vista.png").toStdString()), Expected(40)));

    // Closed between runs, it comes back with the next run.
    PreviewWindow()->close();
    form_->CSpinEdit1->setText("3");
    driver.Then(Choose(input_));
    driver.Then(Choose(Path("vista2.png")));
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QVERIFY(PreviewWindow()->isVisible());
    QVERIFY(SameImage(cv::imread(Path("vista2.png").toStdString()), Expected(3)));
    form_.reset();
    cv::destroyAllWindows();
}

void MainWindowTest::previewOpensBesideTheWindow()
{
    vitralis::HighguiPreview preview("Resultado");
    form_ = std::make_unique<TForm1>(&preview);
    TPreviewPlacement placement(*form_, "Resultado");
    preview.SetShowingHook([&placement](const cv::Size& image, bool) {
        placement.SetImageSize(QSize(image.width, image.height));
    });
    Activate();
    ModalDriver driver(*form_);
    const QRect screen = form_->screen()->availableGeometry();
    // Opened by the first run, then brought back by the next one after the user closed it.
    for (const char* output : {"al-lado.png", "al-lado-otra-vez.png"}) {
        form_->CSpinEdit1->setText("12");
        driver.Then(Choose(input_));
        driver.Then(Choose(Path(output)));
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        QWidget* window = PreviewWindow();
        QVERIFY(window != nullptr && window->isVisible());
        QVERIFY2(!window->frameGeometry().intersects(form_->frameGeometry()), output);
        QVERIFY2(screen.contains(window->frameGeometry()), output);
        window->close();
    }
    form_.reset();
    cv::destroyAllWindows();
}

// A result of another shape than the last one gets a window of its shape, placed again; its
// picture is never stretched into the last one's.
void MainWindowTest::previewTakesTheShapeOfEachNewResult()
{
    vitralis::HighguiPreview preview("Resultado");
    form_ = std::make_unique<TForm1>(&preview);
    TPreviewPlacement placement(*form_, "Resultado");
    preview.SetShowingHook([&placement](const cv::Size& result, bool reshape) {
        placement.SetImageSize(QSize(result.width, result.height));
        if (reshape) {
            placement.PlaceAgain();
        }
    });
    Activate();
    ModalDriver driver(*form_);
    cv::Mat tall(120, 40, CV_8UC3, cv::Scalar(20, 140, 220));
    const QString tallInput = Path("alta.png");
    QVERIFY(cv::imwrite(tallInput.toStdString(), tall));
    // 64 x 16 at 12 patches: 1200 x 300; 40 x 120 at 4: 400 x 1200.
    for (const auto& [input, count, ratio] :
         {std::tuple{input_, "12", 4.0}, std::tuple{tallInput, "4", 1.0 / 3}}) {
        form_->CSpinEdit1->setText(count);
        driver.Then(Choose(input));
        driver.Then(Choose(Path("forma.png")));
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        QVERIFY(PreviewWindow() != nullptr);
        const QSize view = PreviewWindow()->findChild<QAbstractScrollArea*>()->viewport()->size();
        // Where the screen has room the window takes the result's shape; here, beside a main
        // window on a small screen, at least its orientation.
        QVERIFY2((view.width() > view.height()) == (ratio > 1),
                 qPrintable(QStringLiteral("view %1 x %2 for a result of ratio %3")
                                .arg(view.width())
                                .arg(view.height())
                                .arg(ratio)));
        QVERIFY(!PreviewWindow()->frameGeometry().intersects(form_->frameGeometry()));
        // One scale across and down, whatever the window's shape.
        const vitralis::ViewPlacement shownAt = preview.navigation().Placement();
        QCOMPARE(shownAt.scale, preview.navigation().FitScale());
    }
    form_.reset();
    cv::destroyAllWindows();
}

void MainWindowTest::twoRunsInARow()
{
    struct Run {
        QString output;
        int patches;
    };
    ModalDriver driver(*form_);
    const QList<Run> runs = {{"seguidas.png", 4}, {"seguidas.png", 4}, {"seguidas.bmp", 5}};
    for (const Run& run : runs) {
        form_->CSpinEdit1->setText(QString::number(run.patches));
        driver.Then(Choose(input_));
        driver.Then(Choose(Path(run.output)));
        QSignalSpy finished(form_.get(), &TForm1::runFinished);
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        QCOMPARE(finished.at(0).at(0).value<vitralis::RunOutcome>(), vitralis::RunOutcome::Saved);
        QVERIFY(SameImage(cv::imread(Path(run.output).toStdString()), Expected(run.patches)));
    }
}

// Throws from its event handler, as a faulty slot would.
class Thrower : public QObject {
protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User) {
            throw std::runtime_error("algo salió mal");
        }
        return QObject::event(event);
    }
};

void MainWindowTest::exceptionInEventIsShownAndLoopGoesOn()
{
    Activate();
    static_cast<TApplication*>(QCoreApplication::instance())->SetMainWindow(form_.get());
    ModalDriver driver(*form_);
    MessageSeen message;
    driver.Then(Acknowledge(message));
    Thrower thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QTRY_COMPARE(message.text, QString("algo salió mal"));
    QCOMPARE(message.title, QString("Vitralis de imágenes"));
    QCOMPARE(message.icon, int(QMessageBox::Critical));
    QCOMPARE(message.buttons.size(), 1);
    QCOMPARE(message.transientParent, form_->windowHandle());

    // The application goes on handling events.
    driver.Then(Cancel());
    QSignalSpy finished(form_.get(), &TForm1::runFinished);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
}

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TApplication::setQuitOnLastWindowClosed(false);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
