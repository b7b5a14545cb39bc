#pragma once

#include <QCheckBox>
#include <QColor>

namespace rede {

// An on/off setting drawn as a switch before its title: on is a filled track
// with the knob at the trailing end, off an outlined track with the knob at
// the leading end, so either state reads at a glance. To assistive
// technology it is still a check box with its checked state.
class SwitchToggle final : public QCheckBox {
    Q_OBJECT

public:
    static constexpr int trackWidth = 30;
    static constexpr int trackHeight = 16;
    static constexpr int titleSpacing = 8;

    SwitchToggle(const QString& title, const QColor& ink, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QColor ink_;
};

} // namespace rede
