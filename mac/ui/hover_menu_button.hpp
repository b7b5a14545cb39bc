#pragma once

#include <QAbstractButton>
#include <QString>

namespace rede {

// A menu row: the title on the left, the shortcut text in muted ink on the
// right, a faint highlight while the pointer is over it, and clicks anywhere
// on the row. From the keyboard it takes focus with Tab, shows it, and runs
// on Return as on Space.
class HoverMenuButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit HoverMenuButton(const QString& title, const QString& shortcut = {}, QWidget* parent = nullptr);

    void setShortcutText(const QString& shortcut);
    const QString& shortcutText() const { return shortcut_; }
    bool hovered() const { return hovered_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString shortcut_;
    bool hovered_ = false;
};

} // namespace rede
