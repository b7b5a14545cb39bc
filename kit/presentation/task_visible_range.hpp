#pragma once

#include <cstdint>
#include <string>

namespace rede {

// The rows of a scrolled list that are in view; 1-based and inclusive, with
// first = last = 0 when nothing is in view.
struct TaskVisibleRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = 0;

    constexpr TaskVisibleRange() = default;
    constexpr TaskVisibleRange(std::int64_t first, std::int64_t last, std::int64_t total)
        : first(first), last(last), total(total) {}

    // Rows of `rowHeight` with `spacing` between them, scrolled down by
    // `offset`, in a viewport `viewport` high. Half a point of a row may be
    // hidden and still count. Any input, even a zero pitch or infinite
    // lengths, gives rows within 0…total.
    static TaskVisibleRange compute(std::int64_t total, double offset, double viewport, double rowHeight,
                                    double spacing);

    // "3–7/12"
    std::string description() const;

    friend bool operator==(const TaskVisibleRange&, const TaskVisibleRange&) = default;
};

} // namespace rede
