#include "app/TApplication.h"

#include <exception>

#include <QMessageBox>

#include "app/transient_for.h"
#include "app/window_texts.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowException(QString());
    }
    return false;
}

void TApplication::ShowException(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, vitralis::texts::kApplicationTitle, message, QMessageBox::Ok);
    if (auto* app = qobject_cast<TApplication*>(instance())) {
        vitralis::MakeTransientFor(box, app->mainWindow_);
    }
    box.exec();
}
