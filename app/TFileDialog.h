// A file dialog that starts from what was last confirmed in it: file name and filter entry.
#pragma once

#include <QFileDialog>

class TFileDialog : public QFileDialog {
    Q_OBJECT

public:
    enum class Kind { Open, Save };

    // The filter list the dialogs offer, in the one-string form "name|patterns|name|...",
    // with patterns separated by ';'.
    static const char* const kImageFilter;

    TFileDialog(Kind kind, QWidget* parent);

    // Runs the dialog modally. On OK remembers the file name and filter entry and returns
    // true; a cancelled dialog changes nothing and returns false. It opens in the folder of
    // the file last confirmed, or before any, in the folder it first opened in.
    bool Execute();

    // The file name last confirmed, empty before the first confirmation.
    QString FileName() const { return fileName_; }
    // The filter entry last confirmed, counted from 0.
    int FilterIndex() const { return filterIndex_; }

    // Hiding lets a window manager take the frame away first (see frame_release.h), and
    // leaves no completion list to come up once the dialog is gone.
    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ClearChosenName();

    QString fileName_;
    QString startFolder_;
    int filterIndex_ = 0;
};
