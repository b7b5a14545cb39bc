#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace rede {

// Which screen edge the tray icon's panel runs along.
enum class PanelEdge { top, bottom, left, right };

// The edge of `available` (the screen without its panels) nearest to the
// icon: a panel's icon lies on or beyond that edge.
PanelEdge panelEdge(const QRect& icon, const QRect& available);

// Where a popover of `size` opens from the tray icon: beside the icon, away
// from the panel, kept inside `available`. Without a known icon, pass the
// pointer's position as a 1 × 1 rectangle.
QPoint popoverOrigin(const QRect& icon, const QRect& available, const QSize& size);

// The height a popover may take beside the icon: the available height, less
// the part the icon's panel covers when it reserves no space (an autohide panel).
int popoverRoom(const QRect& icon, const QRect& available);

} // namespace rede
