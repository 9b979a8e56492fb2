#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Placing popups, tooltips and small windows on the screen: pure functions of the popup's size,
// what it hangs from and the available area of the screen (the screen less the desktop's
// panels), in Qt's global coordinates. Every popup and tooltip of the program goes through them,
// so none passes the edge of its screen.
namespace PAPopupPlacement {

// `frame` moved the least distance that puts it inside `available`. A frame larger than the area
// keeps its top left on the area's (the start of a text shows). An empty `available` (no screen
// known) moves nothing.
QRect keepInside(const QRect& frame, const QRect& available);

// The edge of a popup that faces what it points at: the tooltip's arrow edges.
enum Edge : int {
  kEdgeRight = 0,   // the popup left of the anchor
  kEdgeBottom = 1,  // the popup above the anchor
  kEdgeLeft = 2,    // the popup right of the anchor
  kEdgeTop = 3,     // the popup below the anchor
};

struct Beside {
  QRect frame;
  int edge = kEdgeLeft;  // the edge that faces the anchor after a flip
};

// A popup of `size` beside `anchor`, the given edge towards it and centred on the anchor's
// middle along that edge. When the popup passes the area's edge on that side and passes it less
// on the opposite side, it goes to the opposite side (the other edge faces the anchor); then it
// is kept inside `available`.
Beside beside(const QSize& size, int edge, const QRect& anchor, const QRect& available);

// The available area of the screen that holds `point`, else of the primary screen; empty
// without a screen.
QRect availableAt(const QPoint& point);

}  // namespace PAPopupPlacement
