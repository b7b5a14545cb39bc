#pragma once

#include "kit/model/rede_task.hpp"
#include "kit/presentation/task_visible_range.hpp"

#include <QRectF>
#include <QWidget>

#include <optional>
#include <vector>

namespace rede {

// One LED per listed task in the status colours, hollow for inactive tasks,
// over a bar that marks the rows in view.
class TaskBoardLEDs final : public QWidget {
    Q_OBJECT

public:
    static constexpr double height = 8;
    static constexpr double ledHeight = 4;
    static constexpr double gap = 3;

    explicit TaskBoardLEDs(QWidget* parent = nullptr);

    void setTasks(std::vector<RedeTask> tasks);
    void setWindows(std::vector<TaskVisibleRange> windows);

    // The bar of one window in a strip `width` wide with `count` LEDs; nothing
    // for a window without rows. It uses the cell, not the LEDs' pitch.
    static std::optional<QRectF> windowBar(const TaskVisibleRange& window, double width, std::size_t count);
    static std::vector<QRectF> ledRects(double width, std::size_t count);

    QSize sizeHint() const override { return {300, static_cast<int>(height)}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<RedeTask> tasks_;
    std::vector<TaskVisibleRange> windows_;
};

} // namespace rede
