#pragma once

#include "kit/model/rede_task.hpp"

#include <QColor>
#include <QPalette>

namespace rede {

// The twelve fixed colours every view draws with.
struct RedePalette {
    RedePalette() = delete;

    static QColor background() { return QColor(7, 9, 13); }
    static QColor surface() { return QColor(13, 17, 23); }
    static QColor line() { return QColor(27, 35, 48); }
    static QColor text() { return QColor(231, 236, 242); }
    static QColor secondary() { return QColor(140, 151, 166); }
    static QColor muted() { return QColor(105, 117, 134); }
    static QColor red() { return QColor(255, 77, 94); }
    static QColor amber() { return QColor(255, 178, 36); }
    static QColor green() { return QColor(47, 212, 126); }
    static QColor codex() { return QColor(2, 133, 255); }
    static QColor claude() { return QColor(217, 119, 87); }
    static QColor cursor() { return QColor(232, 234, 237); }

    static QColor agent(Agent agent);
    // Running amber, done green, waiting and failed red, anything else muted.
    static QColor status(const RedeTask& task);
    // Queued, unknown, cancelled and unrecognised statuses: drawn hollow and dashed.
    static bool isInactive(const RedeTask& task);
};

// The dark scheme of the popover and the information sheets: the palette's background and text, with the
// shades that scroll bars and check boxes draw with derived from the dark surface.
QPalette darkSchemePalette();

// A colour at the given opacity.
QColor withAlpha(QColor colour, double opacity);

} // namespace rede
