#include "PelorinApp/PAPopupPlacement.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace PAPopupPlacement {

namespace {

// One axis: the start that puts [start, start + length) inside [low, high), the low end winning
// when it cannot fit.
int clampAxis(int start, int length, int low, int high) {
  return std::max(low, std::min(start, high - length));
}

QRect frameOn(const QSize& size, int edge, const QRect& anchor) {
  // Centred on the anchor along the edge that faces it.
  const int x = anchor.x() + (anchor.width() - size.width()) / 2;
  const int y = anchor.y() + (anchor.height() - size.height()) / 2;
  switch (edge) {
    case kEdgeRight:
      return {QPoint(anchor.left() - size.width(), y), size};
    case kEdgeBottom:
      return {QPoint(x, anchor.top() - size.height()), size};
    case kEdgeLeft:
      return {QPoint(anchor.right() + 1, y), size};
    default:
      return {QPoint(x, anchor.bottom() + 1), size};
  }
}

// How far the frame passes the area on the axis that runs away from the anchor.
int overflowAway(const QRect& frame, int edge, const QRect& available) {
  if (edge == kEdgeRight || edge == kEdgeLeft) {
    return std::max(0, available.left() - frame.left()) + std::max(0, frame.right() - available.right());
  }
  return std::max(0, available.top() - frame.top()) + std::max(0, frame.bottom() - available.bottom());
}

int opposite(int edge) {
  switch (edge) {
    case kEdgeRight:
      return kEdgeLeft;
    case kEdgeLeft:
      return kEdgeRight;
    case kEdgeBottom:
      return kEdgeTop;
    default:
      return kEdgeBottom;
  }
}

}  // namespace

QRect keepInside(const QRect& frame, const QRect& available) {
  if (available.isEmpty()) return frame;
  const int x = clampAxis(frame.x(), frame.width(), available.x(), available.x() + available.width());
  const int y = clampAxis(frame.y(), frame.height(), available.y(), available.y() + available.height());
  return {QPoint(x, y), frame.size()};
}

Beside beside(const QSize& size, int edge, const QRect& anchor, const QRect& available) {
  Beside placed{frameOn(size, edge, anchor), edge};
  if (!available.isEmpty()) {
    const int overflow = overflowAway(placed.frame, edge, available);
    if (overflow > 0) {
      const Beside flipped{frameOn(size, opposite(edge), anchor), opposite(edge)};
      if (overflowAway(flipped.frame, flipped.edge, available) < overflow) placed = flipped;
    }
  }
  placed.frame = keepInside(placed.frame, available);
  return placed;
}

QRect availableAt(const QPoint& point) {
  QScreen* screen = QGuiApplication::screenAt(point);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

}  // namespace PAPopupPlacement
