/*
 * Builds the mark as a vector path, renders it into a tray image and decides whether the user is
 * needed. `menuMarkNeedsYou` reduces the tasks to one flag; a flag of that kind picks the label
 * and adds the dot in `render`. The image is painted from back to front: rim, core, then dot.
 */
#include "mac/ui/rede_mark.hpp"

#include "kit/presentation/task_list_presentation.hpp"
#include "kit/presentation/task_visibility.hpp"
#include "mac/ui/rede_palette.hpp"

#include <QPainter>

#include <cmath>
#include <utility>

namespace rede {

QPainterPath redeMarkPath(const QRectF& rect) {
    const double x0 = rect.left();
    const double w = rect.width();
    const double h = rect.height();
    QPainterPath path;
    const auto stroke = [&](double y, double length) {
        path.moveTo(x0, rect.top() + y * h);
        path.lineTo(length * w, rect.top() + y * h);
    };
    // In an 18 × 16 frame at the origin the strokes end at x = 18, 11.16 and 14.76, at heights
    // 2.88, 8 and 13.12.
    stroke(0.18, 1.0);
    stroke(0.5, 0.62);
    stroke(0.82, 0.82);
    return path;
}

bool menuMarkNeedsYou(std::span<const RedeTask> tasks) {
    // The filter runs first, so a task it leaves out cannot raise the count.
    return TaskListPresentation(TaskVisibility::visible(tasks, false)).needsYouCount() > 0;
}

QString menuMarkLabel(bool needsYou) {
    return needsYou ? QStringLiteral("Rede，有任务需要你") : QStringLiteral("Rede");
}

QImage MenuMark::render(bool needsYou, qreal devicePixelRatio) {
    // Rounded up so that a fractional ratio cuts nothing off: at 1.25 the icon takes 30 × 28
    // pixels, from 30 × 27.5.
    const QSize pixels(static_cast<int>(std::ceil(width * devicePixelRatio)),
                       static_cast<int>(std::ceil(height * devicePixelRatio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so all drawing below stays in 24 × 22 units.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath mark = redeMarkPath(QRectF(0, 0, 18, 16));
    painter.translate(markOrigin);
    painter.setBrush(Qt::NoBrush);
    // The wider rim must come first: it is 1.7 + 2 * 1.0 = 3.7 wide, and the core then covers its
    // middle.
    for (const auto& [colour, lineWidthHere] :
         {std::pair{rim(), lineWidth + 2 * rimWidth}, std::pair{core(), lineWidth}}) {
        QPen pen(colour, lineWidthHere, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        // The rim replaces what lies below it rather than darkening it twice where it overlaps.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setPen(pen);
        painter.drawPath(mark);
    }
    // `dotRect` already includes `markOrigin`; with the translation still on, the dot would be
    // shifted twice.
    painter.resetTransform();
    if (needsYou) {
        // Back to blending, so the dot's slightly transparent outline mixes with what lies beneath
        // it.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(rim(), rimWidth));
        painter.setBrush(RedePalette::red());
        painter.drawEllipse(dotRect);
    }
    return image;
}

} // namespace rede
