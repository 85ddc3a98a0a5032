// Lets an Enter held down act once, in every window of the program.
#pragma once

#include <QObject>

class TEnterRepeatFilter : public QObject {
    Q_OBJECT

public:
    explicit TEnterRepeatFilter(QObject* parent = nullptr) : QObject(parent) {}

protected:
    // Drops the repeats of Return and Enter. The first press opens a dialog, and its repeats
    // would confirm it with last time's name, then the next one (a save that overwrites without
    // asking), or start another run once a message is dismissed.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The X server sends each repeat as a release and a press at the same time; Qt flags them
    // only when it reads both before handling the release, so the time tells them too.
    quint32 releasedKey_ = 0;
    ulong releasedAt_ = 0;
};
