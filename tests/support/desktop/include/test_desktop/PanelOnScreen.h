#pragma once

#include <test_desktop/DesktopHarness.h>
#include <test_desktop/RunningProgram.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace test_desktop {

// The panel's layout as the user sees it (points from the panel's top left).
namespace panel_layout {
constexpr int kWidth = 320;
constexpr int kHeader = 40;
constexpr int kRow = 72;
constexpr int kFooter = 44;
constexpr QPoint kFirstRow(160, kHeader + kRow / 2);
constexpr QPoint kBackButton(18, 22);
// A conversation bubble's buttons, from the bubble's top: beside a bubble of the other side at
// the right, beside one of the user's own at the left.
constexpr int kTheirButtonsX = 298;
constexpr int kOwnButtonsX = 22;
constexpr int kTopButtonY = 11;
constexpr int kBottomButtonY = 33;
}  // namespace panel_layout

// The finished and the canceled mark: a filled circle in their colour.
inline const QColor kFinishedMark(0x7e, 0xd3, 0x21);
inline const QColor kCanceledMark(0xc1, 0xc1, 0xc1);

bool nearColour(QColor const& a, QColor const& b);
// How many pixels of the 16-point square around `centre` have the colour.
int pixelsOf(QImage const& image, QPoint centre, QColor const& colour);
// A status mark (a filled circle of 7 points' radius) rather than a thin glyph.
bool showsMark(QImage const& image, QPoint centre, QColor const& colour);
// Whether a glyph is drawn in the 16-point square around `centre` (a button's image).
bool showsDrawing(QImage const& image, QPoint centre);
// The tops of the conversation's bubbles in a picture of the panel: a bubble's outline is the
// only thing drawn across the middle of the bubble column.
std::vector<int> bubbleTops(QImage const& image);

// What a conversation button shows, told apart by the shape of its glyph: two bars (pause), a
// triangle (resume), a filled mark (finished, canceled), another glyph (accept, decline, cancel)
// or nothing.
enum class Glyph { none, pause, resume, finished, canceled, other };
Glyph glyphAt(QImage const& image, QPoint centre);
char const* glyphName(Glyph glyph);

// The buttons beside the newest bubble of an open conversation (the list shows its end): the
// glyphs drawn in the button column at `x` (panel_layout::kTheirButtonsX or kOwnButtonsX), the
// last one, or the last two when they stand a button apart.
struct NewestButtons {
  std::optional<QPoint> top;
  std::optional<QPoint> bottom;
  Glyph top_glyph = Glyph::none;
  Glyph bottom_glyph = Glyph::none;
};
NewestButtons newestButtons(QImage const& image, int x);

// The panel of a program on the harness's screen, read from the screen's pixels and clicked with
// xdotool as a user clicks it. Only the panel on top can be read: a test with several programs
// opens one panel at a time. Main thread only.
class PanelOnScreen {
 public:
  explicit PanelOnScreen(RunningProgram& program) : program_(program) {}

  // The program's top-level window as wide as the panel, if one shows.
  std::optional<RunningProgram::Window> window();
  // The panel once it holds still at `height` points (nullopt: it never did).
  std::optional<QRect> settledAt(int height, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The panel as it is on the screen, once no desktop notice covers it; null when it is closed.
  QImage look();
  // Waits until a picture of the panel satisfies `seen`.
  bool waitToSee(std::function<bool(QImage const&)> const& seen,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));
  // A click at a point of the panel; desktop notices (they open over the panel's corner of the
  // screen) are closed first, so the click reaches the panel. False when the panel is not open.
  bool click(QPoint in_panel);
  // Moves the pointer onto a point of the panel (and waits for the motion).
  bool pointAt(QPoint in_panel);

 private:
  RunningProgram& program_;
};

}  // namespace test_desktop
