#pragma once

#include <cstdint>
#include <optional>

namespace rede {

// Range-checked double → integer conversions. std::nullopt for NaN and for
// values outside the target range (2^63 itself is out of range).
std::optional<std::int64_t> floorToInt64(double value);
std::optional<std::int64_t> exactInt64(double value); // only integral values
// Saturating form: NaN → 0, ±∞ and out-of-range values → the nearest bound.
std::int64_t saturatingFloorToInt64(double value);

} // namespace rede
