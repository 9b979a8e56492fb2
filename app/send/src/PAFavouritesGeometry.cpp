/*
 * Works out where the favourites window goes and where the targets lie inside it, without keeping
 * state. Target frames are computed from a bottom-left origin with y growing upwards, and toQt()
 * converts them as the last step; windowPlacement() works in Qt's coordinates throughout.
 */
#include "PelorinSend/PAFavouritesGeometry.h"

#include <PelorinApp/PAGeometry.h>

#include <algorithm>
#include <cmath>

namespace PAFavouritesGeometry {
namespace {

constexpr double kRadiusFactor = 1.25;
constexpr double kLinkRaise = 40;
// The window's left edge sits this much left of centred under the anchor; at the right screen edge
// it keeps this much room.
constexpr double kLeftShift = 5;
constexpr double kRightRoom = 10;

// A frame given by its bottom-left origin in bottom-left coordinates, in Qt's.
QRectF toQt(QPointF origin, QSizeF size, QSize view) {
  return pa_geometry::flip(QRectF(origin, size), view.height());
}

}  // namespace

QRectF favouritesArea(QSize view) {
  return {std::floor((view.width() - kAreaWidth) / 2), std::floor(view.height() - 430.0), kAreaWidth,
          kAreaHeight};
}

// At `theta` a target's outer edge meets the area's edge. Three targets get -theta, 0 and theta;
// two get half of that to either side. The early return for one also avoids dividing by zero. The
// width difference must not exceed twice the radius, or asin() yields NaN.
double favouriteAngle(int index, int count) {
  const double radius = kRadiusFactor * kAreaHeight;
  const double theta = std::asin((kAreaWidth - kFavouriteSize.width()) / (2 * radius));
  if (count <= 1) return 0;
  if (count == 2) return -theta / 2 + index * theta;
  return -theta + index * 2 * theta / (count - 1);
}

QRectF startFrame(QSize target, QSize view) {
  // ((W − 80) / 2, H) for every target, whatever its size.
  return toQt(QPointF((view.width() - kFavouriteSize.width()) / 2.0, view.height()), QSizeF(target), view);
}

QRectF favouritePosition(int index, int count, QSize view) {
  const QRectF area = favouritesArea(view);
  const double radius = kRadiusFactor * kAreaHeight;
  const double angle = favouriteAngle(index, count);
  const double w = kFavouriteSize.width();
  // The 5 offsets kLeftShift, which puts the middle of the arc under the anchor unless the window
  // was pushed sideways.
  const double x = area.x() + kAreaWidth / 2 + 5 + radius * std::sin(angle) - w / 2;
  // 1 - cos(angle) grows towards both ends, so the outer targets sit higher than the middle one.
  const double y = radius * (1 - std::cos(angle)) + w / 2 - 0.75 * w - area.y();
  return toQt(QPointF(x, y), QSizeF(kFavouriteSize), view);
}

QRectF linkPosition(QSize view) {
  const QRectF area = favouritesArea(view);
  const double x =
      area.x() + (kAreaWidth - kLinkSize.width()) / 2 + (kFavouriteSize.width() - kLinkSize.width()) / 2.0;
  const double y = (kAreaHeight - kLinkSize.height()) / 2 + kLinkRaise - area.y();
  return toQt(QPointF(x, y), QSizeF(kLinkSize), view);
}

QRectF mirrored(const QRectF& frame, QSize view) { return pa_geometry::flip(frame, view.height()); }

QRectF grownFrame(const QRectF& frame, double side) {
  return {frame.center().x() - side / 2, frame.center().y() - side / 2, side, side};
}

Placement windowPlacement(QPointF anchor, double anchor_height, const QRect& available, QSize view) {
  Placement placement;
  double x = anchor.x() - view.width() / 2.0 - kLeftShift;
  double y = anchor.y();
  // With a screen bottom of 1080, an anchor at 700 that is 20 high and a view of 430, 1130 doesn't
  // fit, so the window goes above, at 250.
  if (y + view.height() > available.y() + available.height()) {
    y = anchor.y() - anchor_height - view.height();
    placement.mirrored = true;
  }
  const double right = available.x() + available.width();
  if (x + view.width() / 2.0 > right) x = right - view.width() / 2.0 - kRightRoom;
  // std::clamp() needs its upper bound not below the lower; std::max() ensures that, and a window
  // larger than the screen aligns left and top.
  x = std::clamp(x, static_cast<double>(available.x()),
                 std::max<double>(available.x(), right - view.width()));
  y = std::clamp(y, static_cast<double>(available.y()),
                 std::max<double>(available.y(), available.y() + available.height() - view.height()));
  placement.origin = QPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  return placement;
}

}  // namespace PAFavouritesGeometry
