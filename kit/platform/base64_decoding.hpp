#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rede::base64 {

// Standard alphabet, padding required, and the bits padding drops must be
// zero, so each byte string has exactly one text. Fast, and so not constant
// time: for data that holds no secrets (keys go through crypto's decoder).

// The decoded size, or nothing when the length cannot be one of Base64.
std::optional<std::size_t> decodedSize(std::string_view text);

// Writes exactly decodedSize(text) bytes to `out`; false, with `out` partly
// written, when the text is not canonical Base64.
bool decode(std::string_view text, std::uint8_t* out);

namespace detail {
// The same, a character at a time: what `decode` does on CPUs without AVX2.
bool decodeScalar(std::string_view text, std::uint8_t* out);
} // namespace detail

} // namespace rede::base64
