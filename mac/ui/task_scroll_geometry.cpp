/*
 * Derives the list's scroll state from row count, offset and viewport height. The offset is
 * clamped first, because visible range, edge flags and thumb are all computed from it.
 */
#include "mac/ui/task_scroll_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace rede {

double TaskScrollGeometry::contentHeight(std::int64_t count) const {
    // Three rows of 50 with spacing 8 give 58 * 3 - 8 + 2 = 168; no rows would give -6, hence the
    // clamp.
    const double content =
        (rowHeight_ + spacing_) * static_cast<double>(std::max<std::int64_t>(count, 0)) - spacing_ + bottomPadding;
    return std::max(content, 0.0);
}

bool TaskScrollGeometry::update(std::int64_t count, double offset, double viewport) {
    const double content = contentHeight(count);
    const double requested = std::isnan(offset) ? 0 : offset;
    const double span = std::max(content - viewport, 0.0);
    const double o = std::min(std::max(requested, 0.0), std::isnan(span) ? 0.0 : span);
    currentOffset_ = o;

    const TaskVisibleRange next = TaskVisibleRange::compute(count, o, viewport, rowHeight_, spacing_);
    const bool changed = next != range_;
    if (changed) {
        range_ = next;
    }
    hasAbove_ = o > 1;
    hasBelow_ = content - 1 > viewport + o;
    if (content > viewport) {
        thumbHeight_ = std::max(viewport * viewport / content, minimumThumb);
        // Viewport 200, content 800 and offset 300 give a thumb of 50 at 300 * 150 / 600 = 75.
        thumbOffset_ = o * (viewport - thumbHeight_) / (content - viewport);
    } else {
        thumbHeight_ = 0;
        thumbOffset_ = 0;
    }
    return changed;
}

} // namespace rede
