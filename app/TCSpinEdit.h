// The patch-count control: an edit box with up and down buttons holding an integer.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

class TCSpinEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(int maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(int value READ value WRITE setValue)
    Q_PROPERTY(int increment READ increment WRITE setIncrement)

public:
    // Holding a button repeats its step after this pause, then at this interval.
    static constexpr int kRepeatDelayMs = 400;
    static constexpr int kRepeatIntervalMs = 100;

    explicit TCSpinEdit(QWidget* parent = nullptr);

    int minValue() const { return minValue_; }
    int maxValue() const { return maxValue_; }
    int increment() const { return increment_; }
    void setMinValue(int value) { minValue_ = value; }
    void setMaxValue(int value) { maxValue_ = value; }
    void setIncrement(int value) { increment_ = value; }

    // Parses the text. Text that is not an integer reads as the minimum and is rewritten to
    // it; an integer outside the range is returned as it stands (only leaving the control
    // clamps it).
    int value();
    // Clamped to the range.
    void setValue(int value);

    QString text() const;
    void setText(const QString& text);

    QLineEdit* editor() const { return edit_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Step(int direction);
    void ClampText();

    QLineEdit* edit_;
    QToolButton* up_;
    QToolButton* down_;
    int minValue_ = 0;
    int maxValue_ = 100;
    int increment_ = 1;
};
