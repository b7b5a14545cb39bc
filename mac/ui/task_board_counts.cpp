/*
 * Shows four task counts in a row, each a coloured number followed by its label. setCounts stores
 * the numbers, rewrites the accessible texts and asks for a repaint; paintEvent then measures and
 * draws from the stored values. One index, 0 to 3, ties together the labels, the colours and the
 * values, so their order must change in all three places at once.
 */
#include "mac/ui/task_board_counts.hpp"

#include "mac/ui/rede_palette.hpp"
#include "mac/ui/ui_text.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace rede {
namespace {

constexpr std::array<const char*, 4> labels{"需要我", "运行中", "已完成", "其他"};
constexpr double groupSpacing = 5;

QColor groupColour(std::size_t group) {
    switch (group) {
    case 0:
        return RedePalette::red();
    case 1:
        return RedePalette::amber();
    case 2:
        return RedePalette::green();
    default:
        return RedePalette::muted();
    }
}

} // namespace

TaskBoardCounts::TaskBoardCounts(QWidget* parent, bool compact) : QWidget(parent), compact_(compact) {
    // The height is fixed to the size hint, while the width takes what the layout offers.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // An empty presentation gives the widget its values and accessible name before the first real
    // update.
    setCounts(TaskListPresentation({}), std::nullopt);
}

void TaskBoardCounts::setCounts(const TaskListPresentation& presentation,
                                const std::optional<TaskInventory>& inventory) {
    const TaskInventory counts = inventory.value_or(presentation.inventory());
    values_ = {counts.needsYou, counts.running, counts.done, counts.other};
    QStringList parts;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        parts << QString::number(values_[i]) + " " + QString::fromUtf8(labels[i]);
    }
    // The numbers are only painted, so a screen reader depends on this text, for example "2 需要我，1
    // 运行中，0 已完成，5 其他".
    setAccessibleName(parts.join(QStringLiteral("，")));
    // Without an inventory the description is emptied, which also removes one left by an earlier
    // call.
    setAccessibleDescription(inventory ? QStringLiteral("数字为 Mac 上的全部任务") : QString());
    update();
}

// Uses the same big font as paintEvent, the tallest of the row; rounding up keeps a fractional
// height from being cut.
QSize TaskBoardCounts::sizeHint() const {
    const QFontMetricsF metrics(monospacedFont(compact_ ? 22 : 30, QFont::DemiBold));
    return {300, static_cast<int>(std::ceil(metrics.height()))};
}

void TaskBoardCounts::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont bigFont = monospacedFont(compact_ ? 22 : 30, QFont::DemiBold);
    const QFont otherFont = monospacedFont(15, QFont::DemiBold);
    const QFont labelFont = systemFont(compact_ ? 11 : 12);
    const double spacing = compact_ ? 18 : 20;
    // Numbers and labels of every size stand on this one baseline, taken from the big font.
    const double baseline = QFontMetricsF(bigFont).ascent();

    // Must add up the same pieces as drawGroup, or the groups would overlap or drift from the
    // right edge.
    const auto groupWidth = [&](std::size_t i) {
        const QFont& numberFont = i == 3 ? otherFont : bigFont;
        return QFontMetricsF(numberFont).horizontalAdvance(QString::number(values_[i])) + groupSpacing +
               QFontMetricsF(labelFont).horizontalAdvance(QString::fromUtf8(labels[i]));
    };
    const auto drawGroup = [&](std::size_t i, double x) {
        const QFont& numberFont = i == 3 ? otherFont : bigFont;
        const QString number = QString::number(values_[i]);
        painter.setFont(numberFont);
        painter.setPen(groupColour(i));
        painter.drawText(QPointF(x, baseline), number);
        x += QFontMetricsF(numberFont).horizontalAdvance(number) + groupSpacing;
        painter.setFont(labelFont);
        painter.setPen(RedePalette::secondary());
        painter.drawText(QPointF(x, baseline), QString::fromUtf8(labels[i]));
    };

    double x = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        drawGroup(i, x);
        x += groupWidth(i) + spacing;
    }
    // Right-aligned: at a width of 300 a group 60 wide starts at 240. If the first three groups,
    // with their spacing, already reach 260, it starts there instead of being drawn over them.
    drawGroup(3, std::max(x, width() - groupWidth(3)));
}

} // namespace rede
