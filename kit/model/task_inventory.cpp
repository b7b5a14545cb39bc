/*
 * Builds the named counts from a tally by position, so the order here must match the one tally()
 * writes.
 */
#include "kit/model/task_inventory.hpp"

#include <algorithm>

namespace rede {

std::optional<TaskInventory> TaskInventory::fromTally(std::span<const std::int64_t> tally) {
    if (tally.size() != tallyLength || std::ranges::any_of(tally, [](std::int64_t n) { return n < 0; })) {
        return std::nullopt;
    }
    return TaskInventory{tally[0], tally[1], tally[2], tally[3], tally[4]};
}

} // namespace rede
