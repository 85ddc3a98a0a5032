#include "app/TFileDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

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
    if (fileName_.isEmpty()) {
        setDirectory(QDir::currentPath());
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
