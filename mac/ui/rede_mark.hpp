#pragma once

#include "kit/model/rede_task.hpp"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <span>

namespace rede {

// The application's mark: three open horizontal strokes of 100 %, 62 % and
// 82 % of the width at 18 %, 50 % and 82 % of the height.
QPainterPath redeMarkPath(const QRectF& rect);

// True while a shown task waits for the user or has failed, however old.
bool menuMarkNeedsYou(std::span<const RedeTask> tasks);
QString menuMarkLabel(bool needsYou);

// The tray icon: the mark stroked in an 18 × 16 frame, with the red dot
// overhanging its top-right corner when the user is needed. No tray host
// tells its panel's colour, and panels are dark or light whatever the
// desktop's scheme, so the strokes are light with a dark rim: the rim
// carries the shape on a light panel, the core on a dark one.
class MenuMark {
public:
    static constexpr int width = 24;
    static constexpr int height = 22;
    // Where the 18 × 16 mark sits inside the icon.
    static constexpr QPointF markOrigin{1, 4};
    static constexpr QRectF dotRect{markOrigin.x() + 18 - 6 + 5, markOrigin.y() - 1, 6, 6};

    static constexpr double lineWidth = 1.7;
    static constexpr double rimWidth = 1.0; // on each side of a stroke
    static QColor core() { return QColor(255, 255, 255); }
    static QColor rim() { return QColor(7, 9, 13, 235); }

    static QImage render(bool needsYou, qreal devicePixelRatio = 1);
};

} // namespace rede
