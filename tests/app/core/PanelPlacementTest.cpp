#include "PelorinApp/PAGeometry.h"
#include "PelorinApp/PAPanelPlacement.h"
#include "PelorinApp/PAPopupPlacement.h"

#include <gtest/gtest.h>

namespace {

using namespace PAPanelPlacement;

constexpr QSize kPanel(320, 400);

// The panel under its midpoint, as the panel window places it: a 320 x 400 view at the midpoint
// (1000.5, 877.0) of a y-up screen gives the frame origin (840, 477).
TEST(PanelPlacement, midpointFormulaMatchesThroughTheFlip) {
  constexpr double kScreenHeight = 1200;
  QPointF const midpoint = pa_geometry::flip(QPointF(1000.5, 877.0), kScreenHeight);
  QRect const frame = panelFrame(PAPanelAnchor(midpoint), kPanel, QRect());
  QRectF const cocoa = pa_geometry::flip(QRectF(frame), kScreenHeight);
  EXPECT_EQ(cocoa, QRectF(840, 477, 320, 400));
}

struct EdgeCase {
  const char* name;
  QRect available;  // the screen less its panels
  QRect icon;       // empty: unknown, the pointer is used
  QPoint pointer;
  QRect expected;
};

// A 1920 x 1080 screen with a 30 px panel on each edge in turn.
const EdgeCase kEdges[] = {
    // Top panel: under the icon, centred on it.
    {"top", QRect(0, 30, 1920, 1050), QRect(1000, 4, 22, 22), {}, QRect(851, 31, 320, 400)},
    // Top panel, icon near the right edge: kept 10 px from the edge.
    {"top right", QRect(0, 30, 1920, 1050), QRect(1890, 4, 22, 22), {}, QRect(1590, 31, 320, 400)},
    // Bottom panel: the panel hangs above the icon.
    {"bottom", QRect(0, 0, 1920, 1050), QRect(1000, 1054, 22, 22), {}, QRect(851, 649, 320, 400)},
    // Left panel: under the icon, pushed right of the panel.
    {"left", QRect(30, 0, 1890, 1080), QRect(4, 200, 22, 22), {}, QRect(30, 227, 320, 400)},
    // Left panel, icon low on the screen: above the icon.
    {"left low", QRect(30, 0, 1890, 1080), QRect(4, 900, 22, 22), {}, QRect(30, 495, 320, 400)},
    // Right panel: under the icon, clear of the panel and 10 px from the area's edge.
    {"right", QRect(0, 0, 1890, 1080), QRect(1894, 200, 22, 22), {}, QRect(1560, 227, 320, 400)},
    // Unknown icon place: at the pointer, below it in the upper half...
    {"pointer top", QRect(0, 30, 1920, 1050), QRect(), QPoint(700, 15), QRect(540, 30, 320, 400)},
    // ...and above it in the lower half.
    {"pointer bottom", QRect(0, 0, 1920, 1050), QRect(), QPoint(700, 1065), QRect(540, 650, 320, 400)},
    // A second screen to the right of the first: clamped into its own area.
    {"second screen", QRect(1920, 30, 1280, 994), QRect(1925, 4, 22, 22), {}, QRect(1920, 31, 320, 400)},
};

TEST(PanelPlacement, panelStaysInsideTheAvailableAreaOnEveryEdge) {
  for (const EdgeCase& c : kEdges) {
    PAPanelAnchor const anchor = anchorFor(c.icon, c.pointer, c.available);
    QRect const frame = panelFrame(anchor, kPanel, c.available);
    EXPECT_EQ(frame, c.expected) << c.name;
    EXPECT_TRUE(c.available.contains(frame)) << c.name;
  }
}

TEST(PanelPlacement, aPanelTallerThanTheAreaKeepsItsTopInside) {
  QRect const available(0, 30, 800, 300);
  QRect const frame = panelFrame(anchorForIcon(QRect(400, 4, 22, 22), available), kPanel, available);
  EXPECT_EQ(frame.top(), 30);
  EXPECT_EQ(frame.size(), kPanel);
}

// Popups and tooltips: a bubble 141 x 30 beside a 16 x 16 button, on a 1600 x 900 screen whose
// available area loses 30 px to a desktop panel on the top, and a second screen right of it.
struct PopupCase {
  const char* name;
  int edge;           // the edge asked to face the button
  QRect anchor;       // the button
  QRect available;    // the area of the button's screen
  QRect expected;     // where the bubble goes
  int expected_edge;  // the edge that faces the button there
};

const QRect kArea(0, 30, 1600, 870);
const QRect kSecond(1600, 0, 1280, 1024);
constexpr QSize kBubble(141, 30);

const PopupCase kPopups[] = {
    // Room on every side: on the asked side, centred on the button.
    {"room right", PAPopupPlacement::kEdgeLeft, QRect(700, 400, 16, 16), kArea, QRect(716, 393, 141, 30),
     PAPopupPlacement::kEdgeLeft},
    {"room above", PAPopupPlacement::kEdgeBottom, QRect(700, 400, 16, 16), kArea, QRect(638, 370, 141, 30),
     PAPopupPlacement::kEdgeBottom},
    // The delete button of a link row near the screen's right edge: the confirmation asked right
    // of it would start at x 1580 and end 121 px past the edge, so it goes left of the button.
    {"right edge", PAPopupPlacement::kEdgeLeft, QRect(1564, 400, 16, 16), kArea, QRect(1423, 393, 141, 30),
     PAPopupPlacement::kEdgeRight},
    // Left of a button at the screen's left edge: right of it instead.
    {"left edge", PAPopupPlacement::kEdgeRight, QRect(10, 400, 16, 16), kArea, QRect(26, 393, 141, 30),
     PAPopupPlacement::kEdgeLeft},
    // Above a button under the desktop's top panel: below it instead, and not under the panel.
    {"top edge", PAPopupPlacement::kEdgeBottom, QRect(700, 40, 16, 16), kArea, QRect(638, 56, 141, 30),
     PAPopupPlacement::kEdgeTop},
    // Below a button at the bottom: above it.
    {"bottom edge", PAPopupPlacement::kEdgeTop, QRect(700, 880, 16, 16), kArea, QRect(638, 850, 141, 30),
     PAPopupPlacement::kEdgeBottom},
    // Centred below a button in the top right corner it would pass the right edge: pushed left
    // along the edge, still below the button.
    {"along the right edge", PAPopupPlacement::kEdgeTop, QRect(1584, 40, 16, 16), kArea,
     QRect(1459, 56, 141, 30), PAPopupPlacement::kEdgeTop},
    // Beside a button in the lower left corner: pushed up off the bottom, still right of it.
    {"along the bottom edge", PAPopupPlacement::kEdgeLeft, QRect(20, 890, 16, 10), kArea,
     QRect(36, 870, 141, 30), PAPopupPlacement::kEdgeLeft},
    // On a second screen, its own edges count: right of its left edge is room enough.
    {"second screen", PAPopupPlacement::kEdgeRight, QRect(1602, 500, 16, 16), kSecond,
     QRect(1618, 493, 141, 30), PAPopupPlacement::kEdgeLeft},
    {"second screen right edge", PAPopupPlacement::kEdgeLeft, QRect(2860, 500, 16, 16), kSecond,
     QRect(2719, 493, 141, 30), PAPopupPlacement::kEdgeRight},
};

TEST(PopupPlacement, popupsStayOnTheirScreenFlippingToTheOtherSideAtAnEdge) {
  for (const PopupCase& c : kPopups) {
    PAPopupPlacement::Beside const placed = PAPopupPlacement::beside(kBubble, c.edge, c.anchor, c.available);
    EXPECT_EQ(placed.frame, c.expected) << c.name;
    EXPECT_EQ(placed.edge, c.expected_edge) << c.name;
    EXPECT_TRUE(c.available.contains(placed.frame)) << c.name;
    EXPECT_FALSE(placed.frame.intersects(c.anchor)) << c.name << ": the bubble covers its button";
  }
}

TEST(PopupPlacement, keepInsideMovesTheLeastAndShowsTheStartOfWhatDoesNotFit) {
  const QRect area(100, 50, 400, 300);
  EXPECT_EQ(PAPopupPlacement::keepInside(QRect(200, 100, 50, 20), area), QRect(200, 100, 50, 20));
  EXPECT_EQ(PAPopupPlacement::keepInside(QRect(480, 340, 50, 20), area), QRect(450, 330, 50, 20));
  EXPECT_EQ(PAPopupPlacement::keepInside(QRect(60, 10, 50, 20), area), QRect(100, 50, 50, 20));
  // Larger than the area: its top left on the area's.
  EXPECT_EQ(PAPopupPlacement::keepInside(QRect(300, 200, 500, 400), area), QRect(100, 50, 500, 400));
  // No screen known: left where it is.
  EXPECT_EQ(PAPopupPlacement::keepInside(QRect(-40, -40, 50, 20), QRect()), QRect(-40, -40, 50, 20));
}

}  // namespace
