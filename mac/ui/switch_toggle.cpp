/*
 * Replaces the check box's drawing with a switch while QCheckBox keeps the state, the toggling and
 * the accessibility. Because nothing is left to the style, the size hint, the click area and the
 * painting are all worked out here from the same track width and title spacing.
 */
#include "mac/ui/switch_toggle.hpp"

#include "mac/ui/rede_palette.hpp"
#include "mac/ui/ui_text.hpp"

#include <QFontMetrics>
#include <QPainter>

namespace rede {

SwitchToggle::SwitchToggle(const QString& title, const QColor& ink, QWidget* parent)
    : QCheckBox(title, parent), ink_(ink) {
    setFont(systemFont(13));
    setTextColor(*this, ink);
    setFocusPolicy(Qt::StrongFocus);
}

// A title 100 wide asks for 30 + 8 + 100 + 2 = 140. The height is at least 20, which leaves room
// around the track for the focus ring.
QSize SwitchToggle::sizeHint() const {
    const QFontMetrics metrics(font());
    return {trackWidth + titleSpacing + metrics.horizontalAdvance(text()) + 2,
            std::max(trackHeight + 4, metrics.height())};
}

// The style's idea of the clickable part doesn't match this drawing, so the whole widget toggles.
bool SwitchToggle::hitButton(const QPoint& position) const { return rect().contains(position); }

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double dim = isEnabled() ? 1.0 : 0.4;
    // In a widget 20 high the track runs from x 1 to 29 and from y 2 to 18. The knob is then 10
    // across and sits at x 16 to 26 when on, 4 to 14 when off.
    const QRectF track(1, (height() - trackHeight) / 2.0, trackWidth - 2, trackHeight);
    const double radius = track.height() / 2;
    const double knob = track.height() - 6;
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(ink_, dim));
        painter.drawRoundedRect(track, radius, radius);
        // The knob in the colour of what lies behind, as a hole in the filled track.
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawEllipse(QRectF(track.right() - 3 - knob, track.top() + 3, knob, knob));
    } else {
        // The outline is fainter than the filled track; disabled it drops to 0.55 × 0.4 = 0.22.
        const QColor ink = withAlpha(ink_, 0.55 * dim);
        painter.setPen(QPen(ink, 1.2));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the pen's width, so the stroke stays within the track.
        painter.drawRoundedRect(track.adjusted(0.6, 0.6, -0.6, -0.6), radius, radius);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(QRectF(track.left() + 3, track.top() + 3, knob, knob));
    }
    if (hasFocus()) {
        painter.setPen(QPen(withAlpha(ink_, 0.7), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
    painter.setPen(withAlpha(ink_, dim));
    painter.setFont(font());
    painter.drawText(QRectF(trackWidth + titleSpacing, 0, width() - trackWidth - titleSpacing, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace rede
