#pragma once

#include "kit/presentation/task_visible_range.hpp"

#include <cstdint>

namespace rede {

// The board list's scroll bookkeeping without any widget: the clamped offset,
// the visible rows, whether rows hide beyond each edge, and the custom thumb.
class TaskScrollGeometry {
public:
    static constexpr double bottomPadding = 2;
    static constexpr double minimumThumb = 24;

    TaskScrollGeometry(double rowHeight, double spacing) : rowHeight_(rowHeight), spacing_(spacing) {}

    // Content height of `count` rows with the space under the last one; never negative.
    double contentHeight(std::int64_t count) const;

    // Recomputes everything for `count` rows scrolled to `offset` in a
    // viewport `viewport` high. True when the visible range changed.
    bool update(std::int64_t count, double offset, double viewport);

    double rowHeight() const { return rowHeight_; }
    double spacing() const { return spacing_; }
    double currentOffset() const { return currentOffset_; }
    const TaskVisibleRange& range() const { return range_; }
    bool hasAbove() const { return hasAbove_; }
    bool hasBelow() const { return hasBelow_; }
    double thumbOffset() const { return thumbOffset_; }
    double thumbHeight() const { return thumbHeight_; } // 0 hides the thumb

private:
    double rowHeight_;
    double spacing_;
    double currentOffset_ = 0;
    TaskVisibleRange range_;
    bool hasAbove_ = false;
    bool hasBelow_ = false;
    double thumbOffset_ = 0;
    double thumbHeight_ = 0;
};

} // namespace rede
