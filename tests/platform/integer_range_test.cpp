/*
 * Tables of edge values pin down three ways to turn a double into a 64-bit integer. Flooring and
 * exact conversion give no value when the input is out of range or NaN, and exact conversion also
 * refuses fractions. The saturating floor clamps to the nearer limit instead and gives 0 for NaN.
 */
#include "kit/platform/integer_range.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rede {
namespace {

// The largest int64 is 2^63 - 1, which a double cannot hold and would round up to 2^63. The upper
// bound is therefore 2^63 itself, exclusive, while -2^63 is exactly representable and in range.
constexpr double twoTo63 = 9223372036854775808.0;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
const double belowTwoTo63 = std::nextafter(twoTo63, 0.0);        // 2^63 − 1024
const double belowMinusTwoTo63 = std::nextafter(-twoTo63, -inf); // −2^63 − 2048

TEST(Int64Conversion, FloorIsRangeCheckedWithTwoTo63OutOfRange) {
    const struct {
        double value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {1.9, 1},
        {-0.5, -1},
        {-1.0, -1},
        {twoTo63, std::nullopt},
        {belowTwoTo63, 9223372036854774784},
        {-twoTo63, int64Min},
        {belowMinusTwoTo63, std::nullopt},
        {1e300, std::nullopt},
        {nan, std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(floorToInt64(c.value), c.expected) << c.value;
}

// The fractions include 5e-324, the smallest positive double, which a tolerance or a rounding step
// would accept as 0.
TEST(Int64Conversion, ExactAcceptsOnlyIntegralValuesInRange) {
    const struct {
        double value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {3.0, 3},
        {-3.0, -3},
        {-0.0, 0},
        {1.5, std::nullopt},
        {-0.5, std::nullopt},
        {5e-324, std::nullopt},
        {twoTo63, std::nullopt},
        {belowTwoTo63, 9223372036854774784},
        {-twoTo63, int64Min},
        {belowMinusTwoTo63, std::nullopt},
        {nan, std::nullopt},
        {inf, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(exactInt64(c.value), c.expected) << c.value;
}

TEST(Int64Conversion, SaturatingFloorClampsAndMapsNaNToZero) {
    const struct {
        double value;
        std::int64_t expected;
    } cases[] = {
        {nan, 0},
        {inf, int64Max},
        {-inf, int64Min},
        {1e300, int64Max},
        {-1e300, int64Min},
        {twoTo63, int64Max},
        {-twoTo63, int64Min},
        {belowMinusTwoTo63, int64Min},
        {-1.5, -2},
        {belowTwoTo63, 9223372036854774784},
        {2.999, 2},
    };
    // Values in range are floored, not truncated: -1.5 gives -2, where a plain cast would give -1.
    for (const auto& c : cases) EXPECT_EQ(saturatingFloorToInt64(c.value), c.expected) << c.value;
}

} // namespace
} // namespace rede
