#pragma once

#include <QImage>

#include <optional>
#include <string_view>

namespace rede {

// The invitation as a QR code: correction level M, 8 pixels per module and a
// quiet zone of 4 modules, black on white. Nothing when it cannot be encoded.
struct QRImage {
    static constexpr int pixelsPerModule = 8;
    static constexpr int quietModules = 4;

    static std::optional<QImage> make(std::string_view text);
    // The code of `make` as large as fits in `side` pixels with every module
    // the same whole number of pixels: a sharp square, never 4 beside 5.
    static QImage fitted(const QImage& code, int side);
};

} // namespace rede
