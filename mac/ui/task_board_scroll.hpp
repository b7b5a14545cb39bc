#pragma once

#include "kit/model/rede_task.hpp"
#include "mac/ui/task_scroll_geometry.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QScrollArea;

namespace rede {

class TaskRowWidget;

// The board's scrolling list: fixed-height rows built only where they can be
// seen, no system scroll bars, a thin thumb in a rail of its own, and fades at
// an edge only when more rows lie beyond it. Reports the rows in view.
class TaskBoardScroll final : public QWidget {
    Q_OBJECT

public:
    using RowBuilder = std::function<void(TaskRowWidget& row, const RedeTask& task)>;

    static constexpr int railWidth = 5;
    static constexpr int railSpacing = 3;
    static constexpr double fadeHeight = 22;

    TaskBoardScroll(double rowHeight, double spacing, RowBuilder builder, QWidget* parent = nullptr);
    ~TaskBoardScroll() override;

    void setTasks(std::vector<RedeTask> tasks);
    const std::vector<RedeTask>& tasks() const { return tasks_; }
    // Builds the rows in view again (the board's once-a-second tick).
    void rebuildRows();
    void scrollTo(double offset);

    const TaskScrollGeometry& geometry() const { return geometry_; }
    const std::vector<TaskRowWidget*>& rowWidgets() const { return rows_; }
    QScrollArea* scrollArea() const { return area_; }

signals:
    void rangeChanged(const rede::TaskVisibleRange& range);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Rail;
    class Fades;

    void applyOffset(double offset);
    void placeRows();

    TaskScrollGeometry geometry_;
    RowBuilder builder_;
    std::vector<RedeTask> tasks_;
    QScrollArea* area_;
    QWidget* content_;
    Rail* rail_;
    Fades* fades_;
    std::vector<TaskRowWidget*> rows_;
};

} // namespace rede
