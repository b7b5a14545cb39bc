/*
 * Builds fonts from the desktop's own families and sets up label colour, text format and width
 * behaviour.
 */
#include "mac/ui/ui_text.hpp"

#include <QFontDatabase>
#include <QPalette>

namespace rede {

QFont systemFont(double size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Logical pixels at the reference 96 dots per inch.
    font.setPointSizeF(size * 72.0 / 96.0);
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(double size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The same pixel to point conversion as in systemFont: 12 pixels become 9 points.
    font.setPointSizeF(size * 72.0 / 96.0);
    font.setWeight(weight);
    return font;
}

void setTextColor(QWidget& widget, const QColor& colour) {
    // Works on a copy of the widget's palette, so its other roles keep their colours.
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget.setPalette(palette);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set before the text, so markup in it is shown literally and not detected as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColor(*label, colour);
    return label;
}

void fitToWidth(QLabel& label) {
    label.setWordWrap(true);
    // Ignoring the width hint lets the layout narrow the label, so long text wraps instead of
    // widening its parent.
    label.setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

} // namespace rede
