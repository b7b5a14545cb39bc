#pragma once

#include <QColor>

namespace rede {

enum class ColorScheme { light, dark };

// The settings' ink: white on dark, black on light, the night red when a host asks for it.
struct RedeStyle {
    ColorScheme scheme = ColorScheme::dark;
    bool night = false;

    QColor ink() const {
        if (night) {
            return QColor(194, 39, 27);
        }
        return scheme == ColorScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
    }
    // Notes, health texts, directory labels and the status line.
    QColor secondaryInk() const {
        QColor colour = ink();
        colour.setAlphaF(scheme == ColorScheme::dark ? 0.6f : 0.56f);
        return colour;
    }
};

} // namespace rede
