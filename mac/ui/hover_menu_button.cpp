/*
 * Paints a menu row by hand on top of Qt's button behaviour. Pointer events flip `hovered_` and
 * ask for a repaint, and `paintEvent` then draws from that flag, the focus, the title and the
 * shortcut text. Key presses that count as pressing start a click; the rest go to the base class.
 */
#include "mac/ui/hover_menu_button.hpp"

#include "mac/ui/plain_button.hpp"
#include "mac/ui/rede_palette.hpp"
#include "mac/ui/ui_text.hpp"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

namespace rede {
namespace {
constexpr int horizontalPadding = 6;
constexpr int verticalPadding = 3;
constexpr int minimumLabelHeight = 28;
} // namespace

HoverMenuButton::HoverMenuButton(const QString& title, const QString& shortcut, QWidget* parent)
    : QAbstractButton(parent), shortcut_(shortcut) {
    setText(title);
    setFont(systemFont(13));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Set once from the title: whoever calls `setText` later must set the accessible name too, as
    // the popover does for its details row.
    setAccessibleName(title);
}

void HoverMenuButton::setShortcutText(const QString& shortcut) {
    shortcut_ = shortcut;
    update();
}

QSize HoverMenuButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Rounded up so a font taller than the minimum is not clipped. With a font of 28 or less the
    // row is 28 + 2 * 3 = 34 high.
    const int height = std::max(minimumLabelHeight, static_cast<int>(std::ceil(metrics.height())));
    // The 16 is the least gap between title and shortcut: texts 100 wide together ask for 100 + 12
    // + 16 = 128.
    return {static_cast<int>(metrics.horizontalAdvance(text() + shortcut_)) + 2 * horizontalPadding + 16,
            height + 2 * verticalPadding};
}

void HoverMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (hovered_) {
        painter.fillRect(rect(), withAlpha(RedePalette::text(), 0.06));
    }
    if (hasFocus()) {
        // Drawn for keyboard focus alone, so it must be plain without the pointer's highlight.
        painter.fillRect(rect(), withAlpha(RedePalette::text(), 0.1));
        painter.setPen(QPen(withAlpha(RedePalette::text(), 0.7), 1));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    const QRect label = rect().adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    painter.setFont(font());
    painter.setPen(RedePalette::text());
    const QFontMetricsF metrics(font());
    const double shortcutWidth = metrics.horizontalAdvance(shortcut_);
    // The shortcut's width is set aside first and the title is elided to what remains, so the two
    // never overlap: a 200 wide label with a 50 wide shortcut leaves the title 150.
    painter.drawText(QRectF(label).adjusted(0, 0, -shortcutWidth, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(text(), Qt::ElideRight, label.width() - shortcutWidth));
    painter.setPen(RedePalette::muted());
    painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, shortcut_);
}

void HoverMenuButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HoverMenuButton::keyPressEvent(QKeyEvent* event) {
    if (pressesButton(*event)) {
        // Shows the row pressed and emits `clicked` a moment later, not within this call.
        // Returning here keeps the base class from handling the same key again.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void HoverMenuButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace rede
