// The application object: reports an exception raised while an event is handled and goes on,
// and lets an Enter held down act once in every window.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "app/TEnterRepeatFilter.h"

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The error box: the application title as caption, the error icon, one OK button; above
    // the main window while that is shown.
    static void ShowException(const QString& message);

    // The window that message boxes stay above.
    void SetMainWindow(QWidget* window) { mainWindow_ = window; }

private:
    QPointer<QWidget> mainWindow_;
    TEnterRepeatFilter enterRepeats_;
};
