#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QWidget>

#include <vector>

namespace rede::test {

// Saves `picture` as NAME.png in REDE_SHOTS_DIR when a run asks for pictures;
// the path written, or empty.
inline QString saveShot(const QImage& picture, const QString& name) {
    const QString folder = qEnvironmentVariable("REDE_SHOTS_DIR");
    if (folder.isEmpty()) {
        return {};
    }
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    return picture.save(path) ? path : QString();
}

// The same for a widget as it draws itself, grabbed only when pictures are asked for.
inline QString saveShot(QWidget& widget, const QString& name) {
    return qEnvironmentVariableIsEmpty("REDE_SHOTS_DIR") ? QString() : saveShot(widget.grab().toImage(), name);
}

// A picture of a whole screen drawn from the windows' own renderings, for
// runs that ask for pictures (REDE_SHOTS_DIR); the offscreen platform has
// no screen to capture.
class ScreenShot {
public:
    ScreenShot(QSize screen, QColor desktop) : image_(screen, QImage::Format_RGB32) { image_.fill(desktop); }

    void fill(const QRect& area, const QColor& colour) { QPainter(&image_).fillRect(area, colour); }
    void draw(const QImage& picture, QPoint at) { QPainter(&image_).drawImage(at, picture); }
    void draw(QWidget& window) { draw(window.grab().toImage(), window.pos()); }
    const QImage& image() const { return image_; }

    // Saves as NAME.png when pictures are asked for; the path written, or empty.
    QString save(const QString& name) const { return saveShot(image_, name); }

private:
    QImage image_;
};

} // namespace rede::test
