/*
 * Scrolls a long task list with only as many row widgets as the viewport needs, filling them anew
 * as the offset changes. Scrolling, new tasks, resizing and showing all lead to applyOffset, which
 * updates the shared geometry, then the hidden scroll bar, the rows, the rail and the fades, and
 * finally reports a changed range. The rail and the fades read that same geometry by reference
 * when they paint, so it must be up to date before they are asked to repaint.
 */
#include "mac/ui/task_board_scroll.hpp"

#include "mac/ui/rede_palette.hpp"
#include "mac/ui/task_row_widget.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace rede {

// Draws the thumb that stands in for the hidden system scroll bar. It only displays the position
// and handles no mouse input.
class TaskBoardScroll::Rail final : public QWidget {
public:
    explicit Rail(const TaskScrollGeometry& geometry, QWidget* parent) : QWidget(parent), geometry_(geometry) {
        setFixedWidth(railWidth);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (geometry_.thumbHeight() <= 0) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(RedePalette::secondary(), 0.32));
        const QRectF thumb(0, geometry_.thumbOffset(), 4, geometry_.thumbHeight());
        painter.drawRoundedRect(thumb, 2, 2);
    }

private:
    const TaskScrollGeometry& geometry_;
};

// Paints the background colour over the rows at an edge beyond which more rows lie.
// Also outlines the list while it has the keyboard's focus.
class TaskBoardScroll::Fades final : public QWidget {
public:
    explicit Fades(const TaskScrollGeometry& geometry, QWidget* parent) : QWidget(parent), geometry_(geometry) {
        // This widget lies over the rows, so clicks and the wheel must pass through to them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The parent is the scroll area, the widget whose focus the outline stands for.
        if (parentWidget()->hasFocus()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(withAlpha(RedePalette::text(), 0.55), 1.5));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
            painter.setRenderHint(QPainter::Antialiasing, false);
        }
        const QColor opaque = RedePalette::background();
        // The same colour at zero alpha, so the gradient changes only in opacity and not in hue.
        const QColor clear = withAlpha(opaque, 0);
        if (geometry_.hasAbove()) {
            QLinearGradient gradient(0, 0, 0, fadeHeight);
            gradient.setColorAt(0, opaque);
            gradient.setColorAt(1, clear);
            painter.fillRect(QRectF(0, 0, width(), fadeHeight), gradient);
        }
        if (geometry_.hasBelow()) {
            const double top = height() - fadeHeight;
            QLinearGradient gradient(0, top, 0, height());
            gradient.setColorAt(0, clear);
            gradient.setColorAt(1, opaque);
            painter.fillRect(QRectF(0, top, width(), fadeHeight), gradient);
        }
    }

private:
    const TaskScrollGeometry& geometry_;
};

TaskBoardScroll::TaskBoardScroll(double rowHeight, double spacing, RowBuilder builder, QWidget* parent)
    : QWidget(parent), geometry_(rowHeight, spacing), builder_(std::move(builder)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(railSpacing);

    area_ = new QScrollArea(this);
    // The identifier names the widget; a screen reader speaks the label.
    area_->setObjectName(QStringLiteral("task-board-scroll"));
    area_->setAccessibleName(QStringLiteral("任务列表"));
    area_->setFrameShape(QFrame::NoFrame);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is sized by hand, in setTasks and resizeEvent, to the height of all rows, though
    // few of them exist as widgets.
    area_->setWidgetResizable(false);
    area_->viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    area_->setWidget(content_);
    // One step is half a row with its spacing: 50 + 6 gives 28.
    area_->verticalScrollBar()->setSingleStep(static_cast<int>(rowHeight + spacing) / 2);
    layout->addWidget(area_, 1);

    rail_ = new Rail(geometry_, this);
    layout->addWidget(rail_);
    // A child of the scroll area and in no layout, so applyOffset has to place it over the
    // viewport.
    fades_ = new Fades(geometry_, area_);

    // Focus changes reach the scroll area and not the fades that draw the outline, so they are
    // watched from here.
    area_->installEventFilter(this);
    connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { applyOffset(static_cast<double>(value)); });
}

TaskBoardScroll::~TaskBoardScroll() = default;

void TaskBoardScroll::setTasks(std::vector<RedeTask> tasks) {
    tasks_ = std::move(tasks);
    const int content = static_cast<int>(std::ceil(geometry_.contentHeight(static_cast<std::int64_t>(tasks_.size()))));
    // Comes before applyOffset because the scroll bar's range follows the content's height, and
    // setValue cuts off whatever lies outside the range.
    content_->resize(area_->viewport()->width(), content);
    // The list changed: recompute from the last clamped offset without waiting for a scroll.
    applyOffset(geometry_.currentOffset());
}

void TaskBoardScroll::scrollTo(double offset) {
    // Clamped before it becomes the bar's value: "the end" may be any offset past it.
    applyOffset(offset);
}

// Refills the rows at the present offset; the geometry is left alone and no range is reported.
void TaskBoardScroll::rebuildRows() { placeRows(); }

void TaskBoardScroll::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the width follows the viewport; the height depends on the number of tasks.
    content_->resize(area_->viewport()->width(), content_->height());
    applyOffset(geometry_.currentOffset());
}

bool TaskBoardScroll::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        fades_->update();
    }
    return QWidget::eventFilter(watched, event);
}

// Before the widget is shown the viewport may not have its final size, so the rows and the range
// are worked out again.
void TaskBoardScroll::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyOffset(geometry_.currentOffset());
}

void TaskBoardScroll::applyOffset(double offset) {
    const double viewport = area_->viewport()->height();
    const bool changed = geometry_.update(static_cast<std::int64_t>(tasks_.size()), offset, viewport);
    // The bar's value is what moves the rows into view; the bar's own signal
    // comes back here with the same offset, which changes nothing more.
    const auto value = static_cast<int>(std::lround(geometry_.currentOffset()));
    // When the user moved the bar it already holds this value; scrollTo or a clamped offset may
    // differ and is written back. The bar takes whole numbers, so 100.4 becomes 100.
    if (area_->verticalScrollBar()->value() != value) {
        area_->verticalScrollBar()->setValue(value);
    }
    placeRows();
    rail_->update();
    // The viewport may have been resized since the last call, and the overlay must cover it and
    // stay above it.
    fades_->setGeometry(area_->viewport()->geometry());
    fades_->raise();
    fades_->update();
    if (changed) {
        // Sent last, so that a receiver finds the rows and the geometry already updated.
        emit rangeChanged(geometry_.range());
    }
}

// With rows of 50, a spacing of 6 and a viewport of 200 at offset 100, the pitch is 56: first is
// floor(1.79) = 1 and last is ceil(5.36) - 1 = 5, so five widgets show the tasks 1 to 5, counted
// from 0. An empty list keeps last at -1, needs no widgets and hides those that exist.
void TaskBoardScroll::placeRows() {
    const double pitch = geometry_.rowHeight() + geometry_.spacing();
    const double viewport = area_->viewport()->height();
    const double offset = geometry_.currentOffset();
    const auto count = static_cast<std::int64_t>(tasks_.size());
    std::int64_t first = 0;
    std::int64_t last = -1;
    if (count > 0 && pitch > 0) {
        first = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(offset / pitch)), 0, count - 1);
        // The last row whose top lies above the viewport's bottom edge.
        last = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil((offset + viewport) / pitch)) - 1, first,
                                        count - 1);
    }
    const auto needed = static_cast<std::size_t>(std::max<std::int64_t>(last - first + 1, 0));
    // The pool only grows; widgets beyond the need are hidden below and used again later. The
    // content widget owns them as their parent.
    while (rows_.size() < needed) {
        auto* row = new TaskRowWidget(content_);
        rows_.push_back(row);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        TaskRowWidget* row = rows_[i];
        if (i >= needed) {
            row->hide();
            continue;
        }
        const auto index = static_cast<std::size_t>(first) + i;
        // A widget gets another task as the list scrolls, so the builder must set everything that
        // differs between tasks, or traces of the former one would remain.
        builder_(*row, tasks_[index]);
        // Rounded from index times pitch rather than added up row by row, so rounding errors don't
        // accumulate down a long list.
        row->setGeometry(0, static_cast<int>(std::lround(static_cast<double>(index) * pitch)), content_->width(),
                         static_cast<int>(geometry_.rowHeight()));
        row->show();
    }
}

} // namespace rede
