// Puts the preview window where it does not cover the main window, and shows it without
// taking the keyboard focus from it.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>

class QWidget;

class TPreviewPlacement : public QObject {
    Q_OBJECT

public:
    // Watches every window of the application for the one named `previewName`.
    TPreviewPlacement(QWidget& mainWindow, QString previewName);
    ~TPreviewPlacement() override;

    // The size of the picture the preview is about to show; a window opened for it is sized
    // to show it whole.
    void SetImageSize(const QSize& size) { imageSize_ = size; }
    // Places the open preview again, sized for the picture last told.
    void PlaceAgain();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Place(QWidget& preview);

    QWidget& mainWindow_;
    QString previewName_;
    QSize imageSize_;
};
