/*
 * Turns doubles into 64-bit integers by testing the range before each cast, since casting a value
 * that does not fit is undefined behaviour. The optional forms share one range test, while the
 * saturating form picks a bound itself.
 */
#include "kit/platform/integer_range.hpp"

#include <cmath>
#include <limits>

namespace rede {
namespace {

constexpr double twoTo63 = 9223372036854775808.0;

// The upper bound is exclusive because the largest int64, 2^63 − 1, has no double of its own and
// would round up to 2^63. The lower bound, −2^63, is exact and allowed.
bool inInt64Range(double integral) { return integral >= -twoTo63 && integral < twoTo63; }

} // namespace

// Rounds towards negative infinity, so −2.5 gives −3 where a bare cast would give −2.
std::optional<std::int64_t> floorToInt64(double value) {
    const double integral = std::floor(value);
    if (!inInt64Range(integral)) return std::nullopt; // NaN fails the comparison too
    return static_cast<std::int64_t>(integral);
}

std::optional<std::int64_t> exactInt64(double value) {
    // The range test also turns away infinities, which equal their own floor and would pass the
    // second test.
    if (!inInt64Range(value) || std::floor(value) != value) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::int64_t saturatingFloorToInt64(double value) {
    // NaN fails both comparisons below and would otherwise reach the cast.
    if (std::isnan(value)) return 0;
    const double integral = std::floor(value);
    if (integral < -twoTo63) return std::numeric_limits<std::int64_t>::min();
    if (integral >= twoTo63) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(integral);
}

} // namespace rede
