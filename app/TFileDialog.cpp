#include "app/TFileDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>

#include "app/frame_release.h"

const char* const TFileDialog::kImageFilter =
    "Todos los formatos|*.bmp;*.dib;*.jpg;*.jpeg;*.jpe;*.tif;*.tiff;*.png;*.gif|"
    "Archivos BMP|*.bmp;*.dib|Archivos JPG|*.jpg;*.jpeg;*.jpe|Archivos TIF|*.tif;*.tiff|"
    "Archivos GIF|*.gif|Otros|*.*";

namespace {

// Turns the one-string form into Qt's "name (patterns)" entries. "*.*" means any file,
// names without a dot included, so it becomes "*".
QStringList QtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            if (pattern == "*.*") {
                pattern = "*";
            }
        }
        entries << QString("%1 (%2)").arg(parts[i], patterns.join(' '));
    }
    return entries;
}

// With the details hidden the dialog names the selected entry without its patterns.
int IndexOfFilter(const QStringList& filters, const QString& selected)
{
    for (int i = 0; i < filters.size(); ++i) {
        if (filters[i] == selected || filters[i].startsWith(selected + " (")) {
            return i;
        }
    }
    return 0;
}

}  // namespace

TFileDialog::TFileDialog(Kind kind, QWidget* parent) : QFileDialog(parent)
{
    // Qt's own dialog, so it looks and behaves the same on every desktop.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::HideNameFilterDetails, true);
    setOption(QFileDialog::ReadOnly, false);
    setNameFilters(QtNameFilters(kImageFilter));
    setModal(true);
    setSizeGripEnabled(true);
    if (kind == Kind::Open) {
        setAcceptMode(QFileDialog::AcceptOpen);
        setFileMode(QFileDialog::ExistingFile);
    } else {
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        // Saving over a file replaces it without a question, and the name is taken as typed.
        setOption(QFileDialog::DontConfirmOverwrite, true);
        setDefaultSuffix(QString());
    }
    // Enter in the name box, or in its completion list, confirms what the box shows. Left to
    // the completion, the first Enter would only close the list (or take the entry under
    // the pointer); the list's own filter comes first, so ours goes on after it is made.
    if (auto* edit = findChild<QLineEdit*>("fileNameEdit")) {
        edit->installEventFilter(this);
        if (QCompleter* completer = edit->completer()) {
            completer->popup()->installEventFilter(this);
        }
    }
}

bool TFileDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == 0) {
            auto* edit = findChild<QLineEdit*>("fileNameEdit");
            QCompleter* completer = edit != nullptr ? edit->completer() : nullptr;
            if (completer != nullptr && (watched == edit || watched == completer->popup())) {
                completer->popup()->hide();
                // The list's selection would win over the name box, and while the completion
                // list is up it can still hold a folder that the typing went through.
                if (auto* list = findChild<QAbstractItemView*>("listView");
                    list != nullptr && !edit->text().isEmpty()) {
                    const QString typed = edit->text();
                    list->clearSelection();
                    edit->setText(typed);
                }
                accept();  // as the dialog's button does: a folder is entered, a file confirmed
                return true;
            }
        }
    }
    return QFileDialog::eventFilter(watched, event);
}

void TFileDialog::setVisible(bool visible)
{
    // The completion list of a name that matched nothing comes up by itself once its folder
    // changes so that the name matches, as when the file just saved appears in it. With the
    // dialog gone it would take the keyboard, and the next Enter, from the main window; apart
    // from the name box it waits for the next showing.
    auto* edit = findChild<QLineEdit*>("fileNameEdit");
    if (QCompleter* completer = edit != nullptr ? edit->completer() : nullptr) {
        completer->setWidget(visible ? edit : nullptr);
        if (visible) {
            edit->installEventFilter(this);  // before the list's own again, as built
        }
    }
    if (!visible) {
        vitralis::ReleaseFrameBeforeHiding(*this);
    }
    QFileDialog::setVisible(visible);
}

void TFileDialog::ClearChosenName()
{
    // selectFile() ignores an empty name, so the name box is cleared directly; the file list
    // keeps no selection from one showing to the next.
    if (auto* edit = findChild<QLineEdit*>("fileNameEdit")) {
        edit->clear();
    }
}

bool TFileDialog::Execute()
{
    const QStringList filters = nameFilters();
    selectNameFilter(filters.value(filterIndex_));
    // Undo whatever a cancelled session left in the dialog.
    if (startFolder_.isEmpty()) {
        startFolder_ = QDir::currentPath();
    }
    if (fileName_.isEmpty()) {
        setDirectory(startFolder_);
        ClearChosenName();
    } else {
        const QFileInfo info(fileName_);
        setDirectory(info.absolutePath());
        selectFile(info.fileName());
    }
    if (exec() != QDialog::Accepted) {
        return false;
    }
    const QStringList files = selectedFiles();
    if (files.isEmpty()) {
        return false;
    }
    fileName_ = files.first();
    filterIndex_ = IndexOfFilter(filters, selectedNameFilter());
    return true;
}
