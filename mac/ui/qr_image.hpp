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
};

} // namespace rede
