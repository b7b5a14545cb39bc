#include "mac/ui/plain_button.hpp"

#include "mac/ui/ui_text.hpp"

namespace rede {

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
    return button;
}

} // namespace rede
