// Refuses the input that reached a window while the program could not answer it.
#pragma once

#include <QObject>

class QWidget;

class TInputGate : public QObject {
    Q_OBJECT

public:
    explicit TInputGate(QWidget& window);

    // Receives everything the window system holds for the program (after a round trip to it,
    // so nothing sent before this call is still on its way) and hands it out, except the
    // window's mouse and key input: that is dropped, and each press beeps. Call it after a
    // stretch in which no events were dispatched, before anything may act on them.
    void RefuseQueued();

signals:
    // Once per refused press, mouse button or key.
    void refused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
};
