#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

// The favourites overlay's geometry as pure functions, in Qt's coordinates (origin top left) of the
// overlay's view of size kViewSize, worked out from the arc as drawn with the origin bottom left.
namespace PAFavouritesGeometry {

inline constexpr QSize kViewSize{460, 300};
inline constexpr QSize kFavouriteSize{80, 80};
inline constexpr QSize kLinkSize{70, 70};
inline constexpr double kAreaWidth = 430;
inline constexpr double kAreaHeight = 170;

// The favourites area in bottom-left coordinates: x = floor((W − 430) / 2), y = floor(H − 430).
QRectF favouritesArea(QSize view = kViewSize);
// The angle of person `index` of `count` on the arc, in radians (0 straight below the link).
double favouriteAngle(int index, int count);
// Where every target starts and returns to (its frame, in the view's Qt coordinates).
QRectF startFrame(QSize target, QSize view = kViewSize);
// Person `index` of `count` on the arc.
QRectF favouritePosition(int index, int count, QSize view = kViewSize);
// The link target above the middle of the arc.
QRectF linkPosition(QSize view = kViewSize);
// A frame turned upside down within the view (the overlay hangs above its anchor).
QRectF mirrored(const QRectF& frame, QSize view = kViewSize);
// `frame` grown to `side` × `side` around its centre (the drop's grow-and-fade).
QRectF grownFrame(const QRectF& frame, double side);

// Where the overlay window goes for the point under the middle of the drop target (`anchor`): it
// hangs below the point (its left edge 5 left of centred) when it fits in `available`, else it
// stands above the target (`anchor_height` tall) with the arc mirrored; it is moved sideways
// into the available area.
struct Placement {
  QPoint origin;
  bool mirrored = false;
  bool operator==(const Placement&) const = default;
};
Placement windowPlacement(QPointF anchor, double anchor_height, const QRect& available,
                          QSize view = kViewSize);

}  // namespace PAFavouritesGeometry
