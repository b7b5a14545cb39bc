#pragma once

class QAbstractButton;
class QLabel;

namespace rede {

// What a screen reader is told a widget is, where Qt's own answer is wrong
// for what the widget shows: a title is a heading, a button that opens a web
// address is a link (pressing it still follows it).
void markAsHeading(QLabel& label);
void markAsLink(QAbstractButton& button);

} // namespace rede
