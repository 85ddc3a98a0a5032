// The program's message box: the application title as caption, one OK button that Enter and
// Esc press, and above the main window while that is shown.
#pragma once

#include <QMessageBox>

class TMessageBox : public QMessageBox {
    Q_OBJECT

public:
    // No parent widget, so it is centred on the screen and still shown when the main window
    // was closed; `mainWindow` may be null.
    TMessageBox(Icon icon, const QString& text, const QWidget* mainWindow);

    // Hiding lets a window manager take the frame away first (see frame_release.h).
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
};
