#include "mac/ui/popover_placement.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace rede {
namespace {
constexpr int gap = 4;
} // namespace

PanelEdge panelEdge(const QRect& icon, const QRect& available) {
    const QPoint centre = icon.center();
    // Distances inward from each edge; an icon on the panel, outside the area, is at a negative distance.
    const std::array<std::pair<int, PanelEdge>, 4> distances{{
        {centre.y() - available.top(), PanelEdge::top},
        {available.top() + available.height() - centre.y(), PanelEdge::bottom},
        {centre.x() - available.left(), PanelEdge::left},
        {available.left() + available.width() - centre.x(), PanelEdge::right},
    }};
    return std::min_element(distances.begin(), distances.end(),
                            [](const auto& a, const auto& b) { return a.first < b.first; })
        ->second;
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
    x = std::clamp(x, available.left(), std::max(available.left(), available.left() + available.width() - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.top() + available.height() - size.height()));
    return {x, y};
}

} // namespace rede
