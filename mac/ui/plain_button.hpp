#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>

namespace rede {

// The style sheet of a plain button: its title alone, in `colour`, aligned as given.
QString plainButtonStyle(const QColor& colour, Qt::Alignment alignment);

// Return and Enter press the focused button of `window`, as Space does, where
// no default button takes them.
void returnPressesFocusedButton(QWidget& window);

// A borderless push button whose title is drawn as plain text, leading-aligned and without insets.
QPushButton* plainButton(const QString& title, const QFont& font, const QColor& colour, int minimumHeight = 0,
                         QWidget* parent = nullptr);

} // namespace rede
