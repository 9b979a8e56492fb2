#include "PelorinApp/PAPanelPlacement.h"

#include "PelorinApp/PAPopupPlacement.h"

#include <QtMath>

namespace PAPanelPlacement {

namespace {
// Whether a point lies in the lower half of the area (a tray at the bottom of the screen).
bool inLowerHalf(double y, const QRect& available) {
  return !available.isEmpty() && y > available.y() + available.height() / 2.0;
}
}  // namespace

PAPanelAnchor anchorForIcon(const QRect& icon, const QRect& available) {
  double const x = std::floor(icon.x() + icon.width() / 2.0);
  double const centre_y = icon.y() + icon.height() / 2.0;
  if (inLowerHalf(centre_y, available)) return {QPointF(x, icon.y() - kIconGap), true};
  return {QPointF(x, icon.y() + icon.height() + kIconGap), false};
}

PAPanelAnchor anchorForPointer(const QPoint& pointer, const QRect& available) {
  return {QPointF(pointer), inLowerHalf(pointer.y(), available)};
}

PAPanelAnchor anchorFor(const QRect& icon, const QPoint& pointer, const QRect& available) {
  if (icon.isValid() && !icon.isEmpty()) return anchorForIcon(icon, available);
  return anchorForPointer(pointer, available);
}

QRect panelFrame(const PAPanelAnchor& anchor, const QSize& panel, const QRect& available) {
  int x = static_cast<int>(std::floor(anchor.midpoint.x() - panel.width() * 0.5));
  int y =
      static_cast<int>(std::floor(anchor.above ? anchor.midpoint.y() - panel.height() : anchor.midpoint.y()));
  if (!available.isEmpty()) {
    int const right_edge = available.x() + available.width();
    // Past the right edge, the panel keeps kRightMargin from it.
    if (anchor.midpoint.x() + panel.width() * 0.5 > right_edge) x = right_edge - kRightMargin - panel.width();
  }
  return PAPopupPlacement::keepInside(QRect(QPoint(x, y), panel), available);
}

}  // namespace PAPanelPlacement
