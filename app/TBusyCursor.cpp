/*
 * Keeps at most one override cursor pushed, so repeated Show calls never unbalance Qt's cursor
 * stack.
 */
#include "app/TBusyCursor.h"

#include <QApplication>

void TBusyCursor::Show(bool busy)
{
    if (busy == shown_) {
        return;
    }
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
    shown_ = busy;
}
