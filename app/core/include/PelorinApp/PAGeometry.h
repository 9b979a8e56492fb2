#pragma once

#include <QPointF>
#include <QRectF>

// The one conversion between the drawing coordinates the system's views are drawn in (origin
// at the bottom left, y growing upwards, as Cocoa draws) and Qt's (origin at the top left, y
// growing downwards). `height` is the height of the surface drawn on: a view's height for view
// coordinates, the primary screen's height for screen coordinates. The conversion is its own
// inverse.
namespace pa_geometry {

constexpr double flipY(double y, double height) { return height - y; }
inline QPointF flip(const QPointF& point, double height) { return {point.x(), height - point.y()}; }
// A rectangle keeps its size; its origin moves to the other corner on the left edge.
inline QRectF flip(const QRectF& rect, double height) {
  return {rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height()};
}

}  // namespace pa_geometry
