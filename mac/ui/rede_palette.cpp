/*
 * Maps agents and task statuses to the fixed colours and builds a Qt palette from them. `status`
 * and `isInactive` read the same status value, and the statuses that count as inactive all get the
 * muted colour.
 */
#include "mac/ui/rede_palette.hpp"

namespace rede {

QColor RedePalette::agent(Agent agent) {
    switch (agent) {
    case Agent::codex:
        return codex();
    case Agent::claude:
        return claude();
    case Agent::cursor:
        return cursor();
    }
    // Reached by a value outside the cases above.
    return codex();
}

QColor RedePalette::status(const RedeTask& task) {
    switch (task.statusValue()) {
    case TaskStatus::running:
        return amber();
    case TaskStatus::done:
        return green();
    case TaskStatus::waitingInput:
    case TaskStatus::failed:
        return red();
    default:
        return muted();
    }
}

bool RedePalette::isInactive(const RedeTask& task) {
    const TaskStatus status = task.statusValue();
    return status == TaskStatus::queued || status == TaskStatus::unknown || status == TaskStatus::cancelled;
}

QPalette darkSchemePalette() {
    // This constructor derives the remaining shades from the button colour, here the surface, so
    // the roles below must be set after it.
    QPalette colours(RedePalette::surface(), RedePalette::background());
    colours.setColor(QPalette::Base, RedePalette::background());
    colours.setColor(QPalette::AlternateBase, RedePalette::surface());
    // Set without a colour group, a role applies to active, inactive and disabled widgets alike.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        colours.setColor(role, RedePalette::text());
    }
    colours.setColor(QPalette::Highlight, RedePalette::text());
    colours.setColor(QPalette::HighlightedText, RedePalette::background());
    return colours;
}

QColor withAlpha(QColor colour, double opacity) {
    // Replaces any alpha the colour had rather than multiplying it; 0 is transparent and 1 opaque.
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

} // namespace rede
