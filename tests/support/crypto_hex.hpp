/*
 * Converts between hex text and bytes for test vectors; malformed text throws
 * std::invalid_argument, so a mistyped vector cannot pass as a shorter one.
 */
#pragma once

#include "kit/platform/crypto.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Hex text ↔ bytes for test vectors.
namespace rede::test {

// Reads digits in pairs and skips spaces, colons and newlines, even inside a pair: "0a:F f" gives
// 0x0a and 0xff. Empty text gives no bytes.
inline std::vector<std::uint8_t> hexBytes(std::string_view hex) {
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
        throw std::invalid_argument("not a hex digit");
    };
    std::vector<std::uint8_t> out;
    std::uint8_t high = 0;
    bool half = false;
    for (char c : hex) {
        if (c == ' ' || c == ':' || c == '\n') continue;
        if (!half) {
            high = nibble(c);
        } else {
            // The shift works on int, so the cast brings the result back to one byte: digits a and
            // 5 give 0xa0 | 5 = 0xa5.
            out.push_back(static_cast<std::uint8_t>(high << 4 | nibble(c)));
        }
        half = !half;
    }
    // A digit is still waiting for its partner.
    if (half) throw std::invalid_argument("odd number of hex digits");
    return out;
}

inline std::string hexString(std::span<const std::uint8_t> bytes) { return crypto::hex(bytes); }

inline std::string hexString(std::string_view bytes) {
    return hexString(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// N is the exact length: text for fewer or more bytes throws instead of being padded or cut.
template <std::size_t N>
std::array<std::uint8_t, N> hexArray(std::string_view hex) {
    const auto bytes = hexBytes(hex);
    if (bytes.size() != N) throw std::invalid_argument("wrong length");
    std::array<std::uint8_t, N> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

} // namespace rede::test
