/*
 * Catches exceptions thrown while an event is dispatched, shows them in an error box and returns
 * false so the event loop goes on.
 */
#include "app/TApplication.h"

#include <exception>

#include "app/TMessageBox.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    installEventFilter(&enterRepeats_);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        // Anything not derived from std::exception has no text, so the box shows an empty message.
        ShowException(QString());
    }
    return false;
}

void TApplication::ShowException(const QString& message)
{
    auto* app = qobject_cast<TApplication*>(instance());
    TMessageBox box(QMessageBox::Critical, message, app != nullptr ? app->mainWindow_.data() : nullptr);
    box.exec();
}
