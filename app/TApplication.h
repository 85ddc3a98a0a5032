// The application object: reports an exception raised while an event is handled and goes on.
#pragma once

#include <QApplication>

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The error box: the application title as caption, the error icon, one OK button.
    static void ShowException(const QString& message);
};
