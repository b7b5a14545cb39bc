#include "mac/ui/popover_placement.hpp"

#include <algorithm>

namespace rede {
namespace {
constexpr int gap = 4;
} // namespace

PanelEdge panelEdge(const QRect& icon, const QRect& available) {
    const QPoint centre = icon.center();
    // Distances inward from each edge; an icon on a panel that reserves its space lies outside the area, at a
    // negative distance.
    const int top = centre.y() - available.top();
    const int bottom = available.top() + available.height() - centre.y();
    const int left = centre.x() - available.left();
    const int right = available.left() + available.width() - centre.x();
    const int vertical = std::min(top, bottom);
    const int horizontal = std::min(left, right);
    // An icon in a corner is about as near the side as the bottom. A tray host gives its icons the panel's
    // thickness across it, so an icon wider than tall sits in a side panel; otherwise panels along the top or
    // bottom are the common kind, and a side panel must be clearly nearer.
    const int reach = std::max(icon.width(), icon.height());
    const bool corner = horizontal >= 0 && vertical >= 0 && horizontal <= reach && vertical <= reach;
    const bool side =
        corner ? icon.width() > icon.height() : horizontal < vertical / 2 || (horizontal < 0 && vertical >= 0);
    if (side) {
        return left <= right ? PanelEdge::left : PanelEdge::right;
    }
    return top <= bottom ? PanelEdge::top : PanelEdge::bottom;
}

QPoint popoverOrigin(const QRect& icon, const QRect& available, const QSize& size) {
    const int iconRight = icon.left() + icon.width();
    const int iconBottom = icon.top() + icon.height();
    int x = 0;
    int y = 0;
    switch (panelEdge(icon, available)) {
    case PanelEdge::top:
        x = icon.center().x() - size.width() / 2;
        y = iconBottom + gap;
        break;
    case PanelEdge::bottom:
        x = icon.center().x() - size.width() / 2;
        y = icon.top() - gap - size.height();
        break;
    case PanelEdge::left:
        x = iconRight + gap;
        y = icon.top();
        break;
    case PanelEdge::right:
        x = icon.left() - gap - size.width();
        y = icon.top();
        break;
    }
    // Inside the area; a popover larger than it keeps its top-left corner on screen.
    x = std::clamp(x, available.left(),
                   std::max(available.left(), available.left() + available.width() - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.top() + available.height() - size.height()));
    return {x, y};
}

int popoverRoom(const QRect& icon, const QRect& available) {
    const int top = available.top();
    const int bottom = available.top() + available.height();
    switch (panelEdge(icon, available)) {
    case PanelEdge::top:
        return bottom - std::max(top, icon.top() + icon.height() + gap);
    case PanelEdge::bottom:
        return std::min(bottom, icon.top() - gap) - top;
    case PanelEdge::left:
    case PanelEdge::right:
        break;
    }
    return available.height();
}

} // namespace rede
