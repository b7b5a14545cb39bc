#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include <string_view>

namespace rede {

// Sizes are given in points and drawn as logical pixels.
QFont systemFont(double size, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(double size, QFont::Weight weight = QFont::Normal);

inline QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void setTextColor(QWidget& widget, const QColor& colour);

// A label that never interprets its text as markup.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);

// For outside texts (a status, a phone's or a folder's name) that can be one long word: the label wraps where
// it can and is cut at the edge otherwise, but never widens the view it sits in.
void fitToWidth(QLabel& label);

} // namespace rede
