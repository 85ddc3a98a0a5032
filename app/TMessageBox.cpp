/*
 * Builds an application-modal box with a single OK button used as both default and escape, logs
 * its texts whenever it is shown, and releases its frame before hiding.
 */
#include "app/TMessageBox.h"

#include <QPushButton>

#include "app/frame_release.h"
#include "app/test_log.h"
#include "app/transient_for.h"
#include "app/window_texts.h"

TMessageBox::TMessageBox(Icon icon, const QString& text, const QWidget* mainWindow)
    : QMessageBox(icon, vitralis::texts::kApplicationTitle, text)
{
    QPushButton* ok = addButton(vitralis::texts::kOkButton, QMessageBox::AcceptRole);
    setDefaultButton(ok);
    setEscapeButton(ok);
    setWindowModality(Qt::ApplicationModal);
    vitralis::MakeTransientFor(*this, mainWindow);
}

void TMessageBox::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event);
    // Logged after the base show handling, so only a box that is actually shown is recorded.
    vitralis::LogMessageBox(text(), informativeText());
}

void TMessageBox::setVisible(bool visible)
{
    if (!visible) {
        vitralis::ReleaseFrameBeforeHiding(*this);
    }
    QMessageBox::setVisible(visible);
}
