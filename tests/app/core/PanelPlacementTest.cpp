#include "PelorinApp/PAGeometry.h"
#include "PelorinApp/PAPanelPlacement.h"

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

}  // namespace
