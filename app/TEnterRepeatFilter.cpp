/*
 * Remembers the scan code and time of each Return or Enter release, then drops any press that Qt
 * flags as a repeat or that matches that release exactly.
 */
#include "app/TEnterRepeatFilter.h"

#include <QKeyEvent>

bool TEnterRepeatFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (event->type() == QEvent::KeyRelease) {
                releasedKey_ = key->nativeScanCode();
                releasedAt_ = key->timestamp();
            } else if (key->isAutoRepeat() || (key->timestamp() != 0 && key->timestamp() == releasedAt_ &&
                                               key->nativeScanCode() == releasedKey_)) {
                // A press with a zero timestamp is never taken for a repeat this way, as
                // releasedAt_ also starts at zero.
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
