/*
 * Encodes text with libqrencode, paints the modules into a Qt image and rescales such an image for
 * display. `make` draws at a fixed scale with the white border included; `fitted` recovers the
 * module count from the width alone, so it needs an image from `make`.
 */
#include "mac/ui/qr_image.hpp"

#include <qrencode.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace rede {

std::optional<QImage> QRImage::make(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        return std::nullopt;
    }
    const int modules = code->width;
    // The smallest code has 21 modules: (21 + 2 * 4) * 8 = 232 pixels a side.
    const int side = (modules + 2 * quietModules) * pixelsPerModule;
    QImage image(side, side, QImage::Format_RGB32);
    if (image.isNull()) {
        return std::nullopt;
    }
    image.fill(Qt::white);
    const QRgb black = qRgb(0, 0, 0);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit of the byte is the colour, 1 for black; the higher bits describe
            // the module's role.
            if ((code->data[y * modules + x] & 1) == 0) {
                continue;
            }
            const int left = (x + quietModules) * pixelsPerModule;
            const int top = (y + quietModules) * pixelsPerModule;
            for (int row = top; row < top + pixelsPerModule; ++row) {
                QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(row));
                std::fill(line + left, line + left + pixelsPerModule, black);
            }
        }
    }
    return image;
}

QImage QRImage::fitted(const QImage& code, int side) {
    const int modules = code.width() / pixelsPerModule;
    // The count includes the quiet zone. A 232-pixel image has 29 modules, so a `side` of 150
    // gives 5 pixels each and a 145-pixel square. A `side` below 29 still gives 1 pixel each, and
    // the result is then larger than asked.
    const int pixels = std::max(1, side / std::max(1, modules));
    // Nearest pixel from 8 per module to a whole number per module copies each module whole.
    return code.scaled(modules * pixels, modules * pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

} // namespace rede
