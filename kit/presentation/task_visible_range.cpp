/*
 * Works out which rows of a scrolled list are in view from lengths alone, and words the result.
 */
#include "kit/presentation/task_visible_range.hpp"

#include <algorithm>
#include <cmath>

namespace rede {
namespace {

// Rounds a row position into [low, high]; NaN counts as `low`.
std::int64_t clampRow(double row, std::int64_t low, std::int64_t high) {
    // Written as a negation so that NaN takes this branch; both bounds are tested before the cast,
    // which would be undefined for NaN or out-of-range values.
    if (!(row > static_cast<double>(low))) {
        return low;
    }
    if (row >= static_cast<double>(high)) {
        return high;
    }
    return static_cast<std::int64_t>(row);
}

} // namespace

TaskVisibleRange TaskVisibleRange::compute(std::int64_t total, double offset, double viewport, double rowHeight,
                                           double spacing) {
    if (total <= 0 || !(viewport > 0)) {
        return {0, 0, total};
    }
    const double o = offset >= 0 ? offset : 0;
    const double pitch = rowHeight + spacing;
    // With 12 rows of 40, spacing 10, offset 50 and viewport 100, the pitch is 50: first is
    // ceil(49.5 / 50) + 1 = 2 and last is floor(160.5 / 50) = 3.
    const std::int64_t first = clampRow(std::ceil((o - 0.5) / pitch) + 1, 1, total);
    const std::int64_t last = clampRow(std::floor((viewport + o + spacing + 0.5) / pitch), first, total);
    return {first, last, total};
}

std::string TaskVisibleRange::description() const {
    return std::to_string(first) + "\u2013" + std::to_string(last) + "/" + std::to_string(total);
}

} // namespace rede
