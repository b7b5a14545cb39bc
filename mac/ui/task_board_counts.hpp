#pragma once

#include "kit/model/task_inventory.hpp"
#include "kit/presentation/task_list_presentation.hpp"

#include <QWidget>

#include <array>
#include <optional>

namespace rede {

// The four counts above the list: 需要我, 运行中, 已完成 and, at the right edge, 其他.
class TaskBoardCounts final : public QWidget {
    Q_OBJECT

public:
    explicit TaskBoardCounts(QWidget* parent = nullptr, bool compact = true);

    // With an inventory its numbers are shown instead of the presentation's.
    void setCounts(const TaskListPresentation& presentation, const std::optional<TaskInventory>& inventory);
    // needsYou, running, done, other.
    const std::array<std::int64_t, 4>& values() const { return values_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool compact_;
    std::array<std::int64_t, 4> values_{};
};

} // namespace rede
