/*
 * Checks the conversion between a TaskInventory and its flat tally. A table feeds fromTally
 * accepted and rejected vectors, then one value goes out through tally() and back.
 */
#include "kit/model/task_inventory.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace rede {
namespace {

TEST(TaskInventory, TallyOfExactlyFiveNonNegativeCounts) {
    // Three counts at the int64 maximum must be accepted unchanged, although their sum would not
    // fit in the type.
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t small = std::numeric_limits<std::int64_t>::min();
    const std::vector<std::pair<std::vector<std::int64_t>, std::optional<TaskInventory>>> cases{
        {{1, 2, 3, 4, 5}, TaskInventory{1, 2, 3, 4, 5}},
        {{0, 0, 0, 0, 0}, TaskInventory{}},
        {{big, 0, big, 0, big}, TaskInventory{big, 0, big, 0, big}},
        {{}, std::nullopt},
        {{1, 2, 3, 4}, std::nullopt},
        {{1, 2, 3, 4, 5, 6}, std::nullopt},
        {{-1, 2, 3, 4, 5}, std::nullopt},
        {{1, -2, 3, 4, 5}, std::nullopt},
        {{1, 2, -3, 4, 5}, std::nullopt},
        {{1, 2, 3, -4, 5}, std::nullopt},
        {{1, 2, 3, 4, small}, std::nullopt},
    };
    for (const auto& [tally, expected] : cases) {
        EXPECT_EQ(TaskInventory::fromTally(tally), expected) << ::testing::PrintToString(tally);
    }
    // Five different values make two swapped fields show up, which equal counts would hide.
    const TaskInventory inventory{5, 4, 3, 2, 1};
    EXPECT_EQ(inventory.tally(), (std::array<std::int64_t, 5>{5, 4, 3, 2, 1}));
    EXPECT_EQ(TaskInventory::fromTally(inventory.tally()), inventory);
}

} // namespace
} // namespace rede
