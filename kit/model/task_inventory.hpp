#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace rede {

// The five task counts; on the wire the tally [needsYou, running, done, other, cancelled].
struct TaskInventory {
    std::int64_t needsYou = 0;
    std::int64_t running = 0;
    std::int64_t done = 0;
    std::int64_t other = 0;
    std::int64_t cancelled = 0;

    static constexpr std::size_t tallyLength = 5;

    // Exactly five counts, none negative; anything else gives nothing.
    static std::optional<TaskInventory> fromTally(std::span<const std::int64_t> tally);
    std::array<std::int64_t, tallyLength> tally() const { return {needsYou, running, done, other, cancelled}; }

    friend bool operator==(const TaskInventory&, const TaskInventory&) = default;
};

} // namespace rede
