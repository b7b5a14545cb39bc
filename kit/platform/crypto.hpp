#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace rede::crypto {

using Digest = std::array<std::uint8_t, 32>;

// Calls sodium_init() once per process; every function here does so itself.
void ensureInitialized();

Digest sha256(std::span<const std::uint8_t> bytes);
Digest sha256(std::string_view bytes);

} // namespace rede::crypto
