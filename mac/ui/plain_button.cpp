#include "mac/ui/plain_button.hpp"

#include "mac/ui/ui_text.hpp"

#include <QApplication>
#include <QKeyEvent>

namespace rede {
namespace {

QString rgba(const QColor& colour, double opacity) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF() * opacity);
}

// Sees the keys that the focused widget left unhandled on their way up to the window.
class ReturnPresses final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!pressesButton(*key)) {
            return false;
        }
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        if (button == nullptr || !button->isEnabled() || button->window() != static_cast<QWidget*>(watched)->window()) {
            return false;
        }
        button->animateClick();
        return true;
    }
};

} // namespace

void returnPressesFocusedButton(QWidget& window) { window.installEventFilter(new ReturnPresses(&window)); }

Qt::KeyboardModifiers heldModifiers(const QKeyEvent& event) { return event.modifiers() & ~Qt::KeypadModifier; }

bool pressesButton(const QKeyEvent& event) {
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && heldModifiers(event) == Qt::NoModifier;
}

QString plainButtonStyle(const QColor& colour, Qt::Alignment alignment) {
    // Only the label is drawn: no bezel and no insets, so the title lines up with the texts beside and above
    // it and a trailing button ends on the trailing padding. Pressed and disabled dim the title.
    const QString align = alignment.testFlag(Qt::AlignHCenter) ? QStringLiteral("center") : QStringLiteral("left");
    return QStringLiteral("QPushButton { border: none; background: transparent; padding: 0px; margin: 0px;"
                          " text-align: %1; color: %2; }"
                          "QPushButton:focus { background: %5; }"
                          "QPushButton:pressed { color: %3; }"
                          "QPushButton:disabled { color: %4; }")
        .arg(align, rgba(colour, 1), rgba(colour, 0.6), rgba(colour, 0.4), rgba(colour, 0.14));
}

QPushButton* plainButton(const QString& title, const QFont& font, const QColor& colour, int minimumHeight,
                         QWidget* parent) {
    auto* button = new QPushButton(parent);
    // QPushButton treats '&' as a mnemonic marker; outside text must show as written.
    QString shown = title;
    shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    button->setText(shown);
    button->setAccessibleName(title);
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    button->setMinimumHeight(minimumHeight);
    setTextColor(*button, colour);
    button->setStyleSheet(plainButtonStyle(colour, Qt::AlignLeft));
    return button;
}

} // namespace rede
