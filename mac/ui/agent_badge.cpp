/*
 * Measures and draws a capsule holding an agent's display name. `paint` takes its rectangle from
 * `size`, and both use `font`, so space reserved by `size` is exactly what gets drawn. The
 * painter's state is saved and restored around the drawing.
 */
#include "mac/ui/agent_badge.hpp"

#include "mac/ui/rede_palette.hpp"
#include "mac/ui/ui_text.hpp"

#include <QFontMetricsF>
#include <QPainterPath>

namespace rede {
namespace {
constexpr double horizontalInset = 6;
constexpr double verticalInset = 1;
} // namespace

QFont AgentBadge::font() const { return monospacedFont(compact ? 9.5 : 10, QFont::DemiBold); }

QSizeF AgentBadge::size() const {
    const QFontMetricsF metrics(font());
    return {metrics.horizontalAdvance(qstring(displayName(agent))) + 2 * horizontalInset,
            metrics.height() + 2 * verticalInset};
}

void AgentBadge::paint(QPainter& painter, QPointF origin) const {
    const QSizeF badge = size();
    const QRectF rect(origin, badge);
    const QColor colour = RedePalette::agent(agent);
    // Half the height makes the ends full half-circles.
    const double radius = badge.height() / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(colour, 0.1));
    painter.drawRoundedRect(rect, radius, radius);
    // The border sits inside the capsule's edge.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(colour, 0.45), 1));
    // A pen one unit wide is centred on its path, so half a unit inwards keeps the whole stroke
    // within the rectangle. The radius shrinks by the same half to stay parallel to the fill.
    const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(inner, radius - 0.5, radius - 0.5);
    painter.setFont(font());
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignCenter, qstring(displayName(agent)));
    painter.restore();
}

} // namespace rede
