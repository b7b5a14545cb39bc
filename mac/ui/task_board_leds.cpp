/*
 * Draws a strip with one LED per task and, beneath it, a thin bar for each range of rows in view.
 * The two setters replace the stored lists and ask for a repaint; the geometry comes from two
 * static functions that depend on nothing but their arguments, so LEDs and bars can be computed
 * without a widget.
 */
#include "mac/ui/task_board_leds.hpp"

#include "mac/ui/rede_palette.hpp"

#include <QPainter>

#include <algorithm>

namespace rede {

TaskBoardLEDs::TaskBoardLEDs(QWidget* parent) : QWidget(parent) {
    setFixedHeight(static_cast<int>(height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QString());
}

void TaskBoardLEDs::setTasks(std::vector<RedeTask> tasks) {
    tasks_ = std::move(tasks);
    update();
}

void TaskBoardLEDs::setWindows(std::vector<TaskVisibleRange> windows) {
    windows_ = std::move(windows);
    update();
}

// Rows count from 1 and the last is included. With a width of 300, 10 tasks and the range 3 to 5,
// a cell is 30, so the bar starts at 60 and is 90 wide. It lies at y 7, the bottom pixel of the
// strip's 8.
std::optional<QRectF> TaskBoardLEDs::windowBar(const TaskVisibleRange& window, double width, std::size_t count) {
    if (window.last <= 0) {
        return std::nullopt;
    }
    // At least one cell, so that an empty list doesn't divide by zero.
    const double cell = width / static_cast<double>(std::max<std::size_t>(count, 1));
    const double rows = static_cast<double>(window.last - window.first + 1);
    const double shift = static_cast<double>(std::max<std::int64_t>(window.first - 1, 0));
    return QRectF(shift * cell, ledHeight + gap, rows * cell, 1);
}

std::vector<QRectF> TaskBoardLEDs::ledRects(double width, std::size_t count) {
    std::vector<QRectF> rects;
    // Returning here also keeps the unsigned count - 1 below from wrapping round.
    if (count == 0) {
        return rects;
    }
    // Ten LEDs in 300 share 300 - 27 = 273 and are 27.3 wide each. When the gaps alone exceed the
    // width, the LEDs become zero wide rather than negative.
    const double led = std::max((width - gap * static_cast<double>(count - 1)) / static_cast<double>(count), 0.0);
    rects.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        rects.emplace_back(static_cast<double>(i) * (led + gap), 0, led, ledHeight);
    }
    return rects;
}

void TaskBoardLEDs::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const std::vector<QRectF> rects = ledRects(width(), tasks_.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const RedeTask& task = tasks_[i];
        if (RedePalette::isInactive(task)) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(RedePalette::muted(), 1));
            // The half-pixel inset keeps the one-pixel outline inside the LED's rectangle.
            painter.drawRoundedRect(rects[i].adjusted(0.5, 0.5, -0.5, -0.5), 0.5, 0.5);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(RedePalette::status(task));
            painter.drawRoundedRect(rects[i], 1, 1);
        }
    }
    // The bar is a single pixel high, and smoothing would blur it.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const TaskVisibleRange& window : windows_) {
        if (const auto bar = windowBar(window, width(), tasks_.size())) {
            painter.fillRect(*bar, RedePalette::muted());
        }
    }
}

} // namespace rede
