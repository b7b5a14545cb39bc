#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>

namespace rede {

// A borderless push button whose title is drawn as plain text.
QPushButton* plainButton(const QString& title, const QFont& font, const QColor& colour, int minimumHeight = 0,
                         QWidget* parent = nullptr);

} // namespace rede
