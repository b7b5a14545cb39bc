#pragma once

#include <QColor>
#include <QFont>
#include <QKeyEvent>
#include <QPushButton>
#include <QString>

namespace rede {

// The style sheet of a plain button: its title alone, in `colour`, aligned as given.
QString plainButtonStyle(const QColor& colour, Qt::Alignment alignment);

// Return and Enter press the focused button of `window`, as Space does, where
// no default button takes them.
void returnPressesFocusedButton(QWidget& window);
// The modifiers held with a key, less the flag that only says it came from the
// keypad: the keypad's Enter, and its Home and End with NumLock off, carry it.
Qt::KeyboardModifiers heldModifiers(const QKeyEvent& event);
// Return or Enter with no modifier held.
bool pressesButton(const QKeyEvent& event);

// A borderless push button whose title is drawn as plain text, leading-aligned and without insets.
QPushButton* plainButton(const QString& title, const QFont& font, const QColor& colour, int minimumHeight = 0,
                         QWidget* parent = nullptr);

} // namespace rede
