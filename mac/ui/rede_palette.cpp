#include "mac/ui/rede_palette.hpp"

namespace rede {

QColor RedePalette::agent(Agent agent) {
    switch (agent) {
    case Agent::codex: return codex();
    case Agent::claude: return claude();
    case Agent::cursor: return cursor();
    }
    return codex();
}

QColor RedePalette::status(const RedeTask& task) {
    switch (task.statusValue()) {
    case TaskStatus::running: return amber();
    case TaskStatus::done: return green();
    case TaskStatus::waitingInput:
    case TaskStatus::failed: return red();
    default: return muted();
    }
}

bool RedePalette::isInactive(const RedeTask& task) {
    const TaskStatus status = task.statusValue();
    return status == TaskStatus::queued || status == TaskStatus::unknown || status == TaskStatus::cancelled;
}

QColor withAlpha(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

} // namespace rede
