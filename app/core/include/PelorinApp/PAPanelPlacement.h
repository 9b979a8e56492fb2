#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>

// Where the panel hangs, in Qt's global coordinates (origin top left). `midpoint` lies on the
// panel's top edge, centred horizontally, unless `above` is set: then it lies on the panel's
// bottom edge (a tray at the bottom of the screen).
struct PAPanelAnchor {
  PAPanelAnchor() = default;
  PAPanelAnchor(QPointF midpoint, bool above = false) : midpoint(midpoint), above(above) {}  // NOLINT

  QPointF midpoint;
  bool above = false;
};

// Placing the panel: pure functions of the tray icon's rectangle or the pointer, the panel's size
// and the available area of the screen that holds the anchor.
namespace PAPanelPlacement {

// Gap between the icon and the panel.
constexpr int kIconGap = 5;
// Distance kept from the right edge of the available area.
constexpr int kRightMargin = 10;

// The anchor under a known icon rectangle: x = floor(icon centre x), the panel hanging kIconGap
// below the icon, or above it when the icon lies in the lower half of `available`.
PAPanelAnchor anchorForIcon(const QRect& icon, const QRect& available);
// The anchor at the pointer (the tray did not report the icon's place): below the pointer, or
// above it in the lower half of `available`.
PAPanelAnchor anchorForPointer(const QPoint& pointer, const QRect& available);
// The icon's anchor when `icon` is a real rectangle, else the pointer's.
PAPanelAnchor anchorFor(const QRect& icon, const QPoint& pointer, const QRect& available);

// The panel's frame: x = floor(midpoint x - width / 2), top (or bottom) on the midpoint; a panel
// that would pass the right edge of `available` moves left to keep kRightMargin from it, and the
// frame is clamped inside `available` (an empty `available` clamps nothing).
QRect panelFrame(const PAPanelAnchor& anchor, const QSize& panel, const QRect& available);

}  // namespace PAPanelPlacement
