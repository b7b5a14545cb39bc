/*
 * Checks how a scroll offset and viewport height become a 1-based first/last row pair plus the
 * list's total. One table pins exact results, a sweep of odd sizes checks only the bounds, and the
 * last test pins the text form.
 */
#include "kit/presentation/task_visible_range.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rede {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The row pitch is 44, so row n starts at 44 * (n - 1). At offset 44 the view spans 44 to 174: row
// 2 starts there and row 4 ends at 172, giving 2 to 4. An unusable viewport gives 0 to 0 but keeps
// the total, even -2.
TEST(TaskVisibleRange, BoardRows) {
    struct Case {
        std::int64_t total;
        double offset;
        double viewport;
        TaskVisibleRange expected;
    };
    // Rows 40 high with 4 between them.
    const std::vector<Case> cases{
        {10, 0, 130, {1, 3, 10}},     {10, 44, 130, {2, 4, 10}},
        {10, 44.5, 130, {2, 4, 10}}, // row 2 hidden by exactly half a point
        {10, 44.6, 130, {3, 4, 10}}, // … and by more
        {10, 400, 130, {10, 10, 10}}, {10, 9999, 130, {10, 10, 10}},
        {10, -25, 130, {1, 3, 10}}, // elastic over-scroll at the top
        {10, nan, 130, {1, 3, 10}},   {10, 0, 2000, {1, 10, 10}},
        {10, 0, 10, {1, 1, 10}}, // less than one row: never before the first
        {10, 0, 0, {0, 0, 10}},       {10, 0, -5, {0, 0, 10}},
        {10, 0, nan, {0, 0, 10}},     {0, 0, 130, {0, 0, 0}},
        {-2, 0, 130, {0, 0, -2}},     {1, 0, 130, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "total " << c.total << " offset " << c.offset << " viewport " << c.viewport);
        EXPECT_EQ(TaskVisibleRange::compute(c.total, c.offset, c.viewport, 40, 4), c.expected);
    }
}

// Includes sums that break a naive division by the pitch: -40 + 40 is zero and inf + -inf is NaN.
TEST(TaskVisibleRange, OddGeometryStaysInsideTheList) {
    const std::vector<double> lengths{0, 0.1, -40, 40, inf, -inf, nan, 1e300};
    for (const double rowHeight : lengths) {
        for (const double spacing : lengths) {
            for (const double offset : {0.0, 44.0, inf, 1e300}) {
                for (const double viewport : {130.0, inf}) {
                    const auto range = TaskVisibleRange::compute(10, offset, viewport, rowHeight, spacing);
                    EXPECT_GE(range.first, 1);
                    EXPECT_LE(range.first, range.last);
                    EXPECT_LE(range.last, 10);
                    EXPECT_EQ(range.total, 10);
                }
            }
        }
    }
}

TEST(TaskVisibleRange, Description) {
    EXPECT_EQ(TaskVisibleRange(3, 7, 12).description(), "3\u20137/12");
    EXPECT_EQ(TaskVisibleRange::compute(0, 0, 130, 40, 4).description(), "0\u20130/0");
}

} // namespace
} // namespace rede
