#include "app/TCSpinEdit.h"

#include <algorithm>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include "command/patch_count_text.h"

namespace {

QToolButton* MakeStepButton(QWidget* parent, Qt::ArrowType arrow)
{
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(TCSpinEdit::kRepeatDelayMs);
    button->setAutoRepeatInterval(TCSpinEdit::kRepeatIntervalMs);
    return button;
}

}  // namespace

TCSpinEdit::TCSpinEdit(QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), up_(MakeStepButton(this, Qt::UpArrow)),
      down_(MakeStepButton(this, Qt::DownArrow))
{
    // The control takes the focus as a whole; the edit box inside it does the typing.
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(edit_);
    edit_->installEventFilter(this);
    edit_->setMaxLength(64);  // any text is allowed; the parse rule decides what it means
    connect(up_, &QToolButton::pressed, edit_, [this] { edit_->setFocus(Qt::MouseFocusReason); });
    connect(down_, &QToolButton::pressed, edit_, [this] { edit_->setFocus(Qt::MouseFocusReason); });
    connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
    setValue(0);
}

int TCSpinEdit::value()
{
    const std::optional<int> parsed = vitralis::ParsePatchCountText(edit_->text().toStdString());
    if (!parsed) {
        edit_->setText(QString::number(minValue_));
        return minValue_;
    }
    return *parsed;
}

void TCSpinEdit::setValue(int value)
{
    edit_->setText(QString::number(std::clamp(value, minValue_, maxValue_)));
}

QString TCSpinEdit::text() const
{
    return edit_->text();
}

void TCSpinEdit::setText(const QString& text)
{
    edit_->setText(text);
}

void TCSpinEdit::Step(int direction)
{
    // In 64 bits, so stepping past the ends of the int range cannot overflow.
    const long long next = static_cast<long long>(value()) + static_cast<long long>(direction) * increment_;
    setValue(static_cast<int>(std::clamp<long long>(next, minValue_, maxValue_)));
    edit_->selectAll();
}

void TCSpinEdit::ClampText()
{
    setValue(value());
}

bool TCSpinEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
                Step(key->key() == Qt::Key_Up ? +1 : -1);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Only when the focus moves to another control: a dialog or menu opening over
            // the window does not count as leaving the control.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
                ClampText();
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TCSpinEdit::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int buttonWidth = 16;
    const int half = height() / 2;
    edit_->setGeometry(0, 0, width() - buttonWidth, height());
    up_->setGeometry(width() - buttonWidth, 0, buttonWidth, half);
    down_->setGeometry(width() - buttonWidth, half, buttonWidth, height() - half);
}
