/*
 * Paints a task row from texts prepared beforehand. setContent derives and caches the strings,
 * then schedules a repaint; paintEvent only measures and draws what is cached, so a running time
 * advances only when setContent is called again. Painting measures the time column first, because
 * the title column gets the width it leaves. Fill, texts and rail share one rounded clip, and the
 * border comes last, over them.
 */
#include "mac/ui/task_row_widget.hpp"

#include "mac/ui/agent_badge.hpp"
#include "mac/ui/rede_palette.hpp"
#include "mac/ui/ui_text.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace rede {
namespace {

// Sizes for one row density, in logical pixels. The two tables below fill it by position, so a
// field added or moved here must be added or moved in both.
struct RowMetrics {
    double columnSpacing;
    double leadingInset;
    double trailingInset;
    double cornerRadius;
    double titleSize;
    double secondLineSize;
    double titleSpacing;
    double timeSpacing;
    double timeSize;
    double captionSize;
    double railWidth;
};

constexpr RowMetrics compactMetrics{8, 12, 10, 6, 13, 10, 2, 2, 12, 9, 2.5};
constexpr RowMetrics normalMetrics{12, 15, 12, 8, 15, 11.5, 4, 3, 14, 10, 3};
constexpr double secondLineSpacing = 6;

// Painted one-line texts: a line break or tab would vanish and glue the words around it together.
QString oneLine(const std::string& text) {
    QString line = QString::fromStdString(text);
    for (QChar& character : line) {
        // Each character is replaced one for one, so a CR LF pair becomes two spaces.
        if (character == u'\n' || character == u'\r' || character == u'\t' || character == QChar::LineSeparator ||
            character == QChar::ParagraphSeparator) {
            character = u' ';
        }
    }
    return line;
}

} // namespace

TaskRowWidget::TaskRowWidget(QWidget* parent, bool compact) : QWidget(parent), compact_(compact) {}

void TaskRowWidget::setContent(TaskRowContent content, Date now, const TimeZone& zone) {
    // Stored first, because every text below is computed from content_ and not from the moved-from
    // argument.
    content_ = std::move(content);
    title_ = oneLine(content_.title());
    status_ = oneLine(content_.statusLabel());
    detail_ = oneLine(content_.detailText(now, zone));
    time_ = QString::fromStdString(content_.timeText(now, zone));
    caption_ = QString::fromStdString(content_.caption());
    const QString label = QString::fromStdString(content_.accessibleLabel(now, zone));
    // Set only when it differs, so a rebuild with the same words does not announce a name change
    // to assistive technology.
    if (label != accessibleName()) {
        setAccessibleName(label);
    }
    update();
}

void TaskRowWidget::paintEvent(QPaintEvent*) {
    const RowMetrics& m = compact_ ? compactMetrics : normalMetrics;
    const RedeTask& task = content_.task;
    const bool inactive = RedePalette::isInactive(task);
    const QColor statusColour = RedePalette::status(task);
    const QRectF bounds = rect();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(bounds, m.cornerRadius, m.cornerRadius);
    // Keeps the square-cornered fill and rail inside the rounded outline.
    painter.setClipPath(shape);

    // An inactive row gets no fill, so whatever lies behind the widget shows through.
    if (!inactive) {
        painter.fillRect(bounds, RedePalette::surface());
    }

    // Time column, at its ideal width.
    const QFont timeFont = monospacedFont(m.timeSize, QFont::Medium);
    const QFont captionFont = systemFont(m.captionSize);
    const QFontMetricsF timeMetrics(timeFont);
    const QFontMetricsF captionMetrics(captionFont);
    // The wider of the two texts sets the column, and both are then aligned to its right edge.
    const double timeWidth = std::max(timeMetrics.horizontalAdvance(time_), captionMetrics.horizontalAdvance(caption_));
    const double timeHeight = timeMetrics.height() + m.timeSpacing + captionMetrics.height();
    const double right = bounds.width() - m.trailingInset;
    const double timeTop = (bounds.height() - timeHeight) / 2;
    // Texts are placed on their baselines: a fallback font (CJK) must not move them.
    painter.setFont(timeFont);
    painter.setPen(statusColour);
    painter.drawText(QPointF(right - timeMetrics.horizontalAdvance(time_), timeTop + timeMetrics.ascent()), time_);
    painter.setFont(captionFont);
    painter.setPen(RedePalette::muted());
    painter.drawText(QPointF(right - captionMetrics.horizontalAdvance(caption_),
                             timeTop + timeMetrics.height() + m.timeSpacing + captionMetrics.ascent()),
                     caption_);

    // Title column: everything left over.
    const double left = m.leadingInset;
    // A compact row 300 wide with a 50 wide time column leaves 290 - 50 - 8 - 12 = 220. In a very
    // narrow row the result stops at zero instead of turning negative.
    const double columnWidth = std::max(right - timeWidth - m.columnSpacing - left, 0.0);
    QFont titleFont = systemFont(m.titleSize, inactive ? QFont::Normal : QFont::Medium);
    titleFont.setStrikeOut(task.knownStatus() == TaskStatus::cancelled);
    const QFont lineFont = systemFont(m.secondLineSize);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF lineMetrics(lineFont);
    const AgentBadge badge{task.agent, compact_};
    const QSizeF badgeSize = badge.size();
    // The badge may be taller than the text, so the taller one sets the line and the other is
    // centred in it.
    const double lineHeight = std::max(lineMetrics.height(), badgeSize.height());
    const double columnHeight = titleMetrics.height() + m.titleSpacing + lineHeight;
    const double top = (bounds.height() - columnHeight) / 2;
    const QColor primary = inactive ? RedePalette::secondary() : RedePalette::text();

    painter.setFont(titleFont);
    painter.setPen(primary);
    painter.drawText(QPointF(left, top + titleMetrics.ascent()),
                     titleMetrics.elidedText(title_, Qt::ElideRight, columnWidth));

    const double lineTop = top + titleMetrics.height() + m.titleSpacing;
    double x = left;
    // Badge and status are not elided, so this clip stops them at the column's edge before they
    // reach the time. Intersecting keeps the rounded clip in force, and restore() brings it back
    // alone for the rail.
    painter.save();
    painter.setClipRect(QRectF(left, lineTop, columnWidth, lineHeight), Qt::IntersectClip);
    badge.paint(painter, QPointF(x, lineTop + (lineHeight - badgeSize.height()) / 2));
    x += badgeSize.width() + secondLineSpacing;
    painter.setFont(lineFont);
    const double statusWidth = lineMetrics.horizontalAdvance(status_);
    const double lineBaseline = lineTop + (lineHeight - lineMetrics.height()) / 2 + lineMetrics.ascent();
    painter.drawText(QPointF(x, lineBaseline), status_);
    x += statusWidth + secondLineSpacing;
    // The detail gets what badge and status leave over and is skipped when nothing is left.
    const double detailWidth = left + columnWidth - x;
    if (detailWidth > 0) {
        painter.setPen(RedePalette::secondary());
        painter.drawText(QPointF(x, lineBaseline), lineMetrics.elidedText(detail_, Qt::ElideRight, detailWidth));
    }
    painter.restore();

    // Rail along the leading edge, clipped by the rounded corners.
    if (inactive) {
        QPen dashed(RedePalette::muted(), m.railWidth, Qt::CustomDashLine, Qt::FlatCap);
        // Dash lengths count in pen widths, so dividing by the width gives dashes and gaps of 3
        // pixels in both densities: 3 / 2.5 = 1.2 widths, times 2.5 is 3. The flat cap keeps
        // dashes from growing into the gaps.
        dashed.setDashPattern({3 / m.railWidth, 3 / m.railWidth});
        painter.setPen(dashed);
        // A pen paints half its width to each side, so this line covers the same strip as the
        // solid rail.
        painter.drawLine(QPointF(m.railWidth / 2, 0), QPointF(m.railWidth / 2, bounds.height()));
    } else {
        painter.fillRect(QRectF(0, 0, m.railWidth, bounds.height()), statusColour);
    }

    // Border inside the edge.
    painter.setClipping(false);
    QPen border(RedePalette::line(), 1);
    if (inactive) {
        border.setStyle(Qt::CustomDashLine);
        border.setDashPattern({4, 3});
    }
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // Half a pixel of inset puts the 1 pixel pen fully inside the widget, and the radius shrinks
    // by the same amount to stay concentric with the clip.
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), m.cornerRadius - 0.5, m.cornerRadius - 0.5);
}

} // namespace rede
