/*
 * Tests the arithmetic behind the task list's scrolling: the clamped offset, the rows in view, the
 * fades above and below, and the size and place of the thumb. A geometry is built from a row
 * height of 40 and a gap of 4, then update takes the row count, the wanted offset and the viewport
 * height. It keeps the clamped result, which a later update can start from, and reports whether
 * anything changed.
 */
#include "mac/ui/task_scroll_geometry.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace rede {
namespace {

// The first three values after the name go in or name the wanted offset; everything from
// currentOffset on is what update must produce.
struct ScrollCase {
    const char* name;
    std::int64_t rows;
    double offset;
    double currentOffset;
    TaskVisibleRange range;
    bool hasAbove;
    bool hasBelow;
    double thumbHeight;
    double thumbOffset;
};

TEST(TaskScrollGeometry, UpdateRuleInTheBoardsViewport) {
    constexpr double viewport = 456;
    // Content height is 44 per row less 2, so 20 rows take 878 and scroll by at most 878 - 456 =
    // 422. The thumb is 456 * 456 / 878, about 236.8. Ten rows take 438 and fit, so they need no
    // thumb. For 200 rows the formula gives about 23.6, which is raised to 24.
    const ScrollCase cases[] = {
        {"empty list", 0, 0, 0, {0, 0, 0}, false, false, 0, 0},
        {"ten rows fit", 10, 0, 0, {1, 10, 10}, false, false, 0, 0},
        {"twenty rows at the top", 20, 0, 0, {1, 10, 20}, false, true, 456.0 * 456.0 / 878.0, 0},
        {"twenty rows at the end",
         20,
         422,
         422,
         {11, 20, 20},
         true,
         false,
         456.0 * 456.0 / 878.0,
         456 - 456.0 * 456.0 / 878.0},
        {"pulled past the top", 20, -30, 0, {1, 10, 20}, false, true, 456.0 * 456.0 / 878.0, 0},
        {"pushed past the end",
         20,
         5000,
         422,
         {11, 20, 20},
         true,
         false,
         456.0 * 456.0 / 878.0,
         456 - 456.0 * 456.0 / 878.0},
        {"not a number",
         20,
         std::numeric_limits<double>::quiet_NaN(),
         0,
         {1, 10, 20},
         false,
         true,
         456.0 * 456.0 / 878.0,
         0},
        {"one point shows no top fade",
         20,
         1,
         1,
         {2, 10, 20},
         false,
         true,
         456.0 * 456.0 / 878.0,
         1 * (456 - 456.0 * 456.0 / 878.0) / 422},
        {"one and a half points do",
         20,
         1.5,
         1.5,
         {2, 10, 20},
         true,
         true,
         456.0 * 456.0 / 878.0,
         1.5 * (456 - 456.0 * 456.0 / 878.0) / 422},
        {"two hundred rows keep a 24-point thumb", 200, 0, 0, {1, 10, 200}, false, true, 24, 0},
    };
    for (const ScrollCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh geometry per case, since update remembers the last offset.
        TaskScrollGeometry geometry(40, 4);
        geometry.update(c.rows, c.offset, viewport);
        EXPECT_DOUBLE_EQ(geometry.currentOffset(), c.currentOffset);
        // Partly hidden rows are not counted. One point of scrolling cuts the first row, so the
        // range then starts at 2.
        EXPECT_EQ(geometry.range(), c.range);
        EXPECT_EQ(geometry.hasAbove(), c.hasAbove);
        EXPECT_EQ(geometry.hasBelow(), c.hasBelow);
        EXPECT_NEAR(geometry.thumbHeight(), c.thumbHeight, 1e-9);
        EXPECT_NEAR(geometry.thumbOffset(), c.thumbOffset, 1e-9);
    }
}

TEST(TaskScrollGeometry, ThumbSizesOfTheWorkedExample) {
    TaskScrollGeometry geometry(40, 4);
    EXPECT_DOUBLE_EQ(geometry.contentHeight(0), 0); // −2 is taken as 0
    EXPECT_DOUBLE_EQ(geometry.contentHeight(20), 878);
    geometry.update(20, 0, 456);
    EXPECT_NEAR(geometry.thumbHeight(), 236.8, 0.05);
    // At the end the thumb has travelled the rest of the rail: 456 - 236.8 = 219.2.
    geometry.update(20, 422, 456);
    EXPECT_NEAR(geometry.thumbOffset(), 219.2, 0.05);
    // At the largest offset the thumb's bottom meets the rail's bottom.
    EXPECT_NEAR(geometry.thumbOffset() + geometry.thumbHeight(), 456, 1e-9);
}

TEST(TaskScrollGeometry, ListChangesReuseTheLastClampedOffsetAndReportOnlyRealChanges) {
    TaskScrollGeometry geometry(40, 4);
    // 200 rows allow offsets up to 8342, so 4000 is kept as it is. Repeating the same call changes
    // nothing and returns false.
    EXPECT_TRUE(geometry.update(200, 4000, 456));
    EXPECT_FALSE(geometry.update(200, 4000, 456));
    // Row 92 starts at 91 * 44 = 4004, the first start past 4000; row 101 ends at 4440, before the
    // viewport's end at 4456.
    EXPECT_EQ(geometry.range(), (TaskVisibleRange{92, 101, 200}));
    // The list shrinks under the scrolled view: the old offset is clamped to the new end.
    EXPECT_TRUE(geometry.update(20, geometry.currentOffset(), 456));
    EXPECT_DOUBLE_EQ(geometry.currentOffset(), 422);
    EXPECT_EQ(geometry.range(), (TaskVisibleRange{11, 20, 20}));
    EXPECT_FALSE(geometry.hasBelow());
}

} // namespace
} // namespace rede
