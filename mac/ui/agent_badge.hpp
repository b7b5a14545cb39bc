#pragma once

#include "kit/model/rede_task.hpp"

#include <QPainter>
#include <QPointF>
#include <QSizeF>

namespace rede {

// The capsule that names a task's agent in the agent's colour.
struct AgentBadge {
    Agent agent = Agent::codex;
    bool compact = true;

    QFont font() const;
    QSizeF size() const; // ideal size: never wraps or truncates
    // Draws with its top-left corner at `origin`.
    void paint(QPainter& painter, QPointF origin) const;
};

} // namespace rede
