/*
 * Finds a program's panel on the screen, takes pictures of it and reads from the pixels what it
 * shows. The free functions work on such a picture, whose coordinates start at the panel's top
 * left corner; click() and pointAt() take the same coordinates and add the window's position. The
 * window is looked up anew for each action, so a panel that moves or closes in between is noticed.
 */
#include <test_desktop/PanelOnScreen.h>

#include <test_desktop/DesktopHarness.h>
#include <test_wait/WaitUntil.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>

namespace test_desktop {

// Adds up the differences of the three channels: (200,100,50) and (210,95,60) are 25 apart and
// match, while 10 on each channel makes 30 and does not.
bool nearColour(QColor const& a, QColor const& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 30;
}

// Looks at a square of 16x16, so at most 256 pixels; those outside the image are skipped.
int pixelsOf(QImage const& image, QPoint centre, QColor const& colour) {
  int count = 0;
  for (int y = centre.y() - 8; y < centre.y() + 8; ++y) {
    for (int x = centre.x() - 8; x < centre.x() + 8; ++x) {
      if (image.rect().contains(x, y) && nearColour(image.pixelColor(x, y), colour)) ++count;
    }
  }
  return count;
}

// Roughly a third of the square has to have the colour.
bool showsMark(QImage const& image, QPoint centre, QColor const& colour) {
  return pixelsOf(image, centre, colour) > 80;
}

// Counts dark pixels of any hue; 16 of 256 are enough, so thin lines count too.
bool showsDrawing(QImage const& image, QPoint centre) {
  int dark = 0;
  for (int y = centre.y() - 8; y < centre.y() + 8; ++y) {
    for (int x = centre.x() - 8; x < centre.x() + 8; ++x) {
      if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 160) ++dark;
    }
  }
  return dark > 15;
}

// Walks down column 200 and notes where each drawn run starts. The starts are taken in pairs,
// upper edge then lower edge: 100, 140, 160, 200 gives the tops 100 and 160. A last edge without a
// partner is left out.
std::vector<int> bubbleTops(QImage const& image) {
  std::vector<int> edges;
  bool inside = false;
  for (int y = panel_layout::kHeader + 8; y < image.height(); ++y) {
    QColor const c = image.pixelColor(200, y);
    bool const drawn = c.red() < 245 || c.green() < 245 || c.blue() < 245;
    if (drawn && !inside) edges.push_back(y);
    inside = drawn;
  }
  std::vector<int> tops;
  for (size_t i = 0; i + 1 < edges.size(); i += 2) tops.push_back(edges[i]);
  return tops;
}

namespace {

// Anything drawn on the panel's white: glyphs, marks, outlines.
bool drawn(const QColor& c) { return qGray(c.rgb()) < 235; }

}  // namespace

Glyph glyphAt(const QImage& image, QPoint centre) {
  // The marks are tested by colour first, since their pixels would also count as drawn in the
  // shape test below.
  if (showsMark(image, centre, kFinishedMark)) return Glyph::finished;
  if (showsMark(image, centre, kCanceledMark)) return Glyph::canceled;
  QRect box;
  for (int y = centre.y() - 9; y <= centre.y() + 9; ++y)
    for (int x = centre.x() - 9; x <= centre.x() + 9; ++x)
      if (image.rect().contains(x, y) && drawn(image.pixelColor(x, y))) box |= QRect(x, y, 1, 1);
  if (box.isEmpty()) return Glyph::none;
  const auto column = [&](int x) {
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) count += drawn(image.pixelColor(x, y)) ? 1 : 0;
    return count;
  };
  // Measured one column inside the box, as the outermost ones may be only faintly covered. Counts
  // of 10, 0, 10 make a pause; 10, 6, 2 make a triangle.
  const int left = column(box.left() + 1);
  const int middle = column(box.center().x());
  const int right = column(box.right() - 1);
  // Two bars with a gap between them; a triangle pointing right.
  if (box.height() >= 8 && left >= 8 && right >= 8 && middle <= 2) return Glyph::pause;
  if (box.height() >= 8 && left >= 8 && right <= 4 && middle >= 4) return Glyph::resume;
  return Glyph::other;
}

const char* glyphName(Glyph glyph) {
  switch (glyph) {
    case Glyph::none:
      return "none";
    case Glyph::pause:
      return "pause";
    case Glyph::resume:
      return "resume";
    case Glyph::finished:
      return "finished";
    case Glyph::canceled:
      return "canceled";
    case Glyph::other:
      return "other";
  }
  return "?";
}

NewestButtons newestButtons(const QImage& image, int x) {
  std::vector<std::pair<int, int>> runs;  // rows with something drawn, from - to
  // Below the conversation's title row and its rule; the list reaches the panel's bottom.
  for (int y = panel_layout::kHeader + 8; y < image.height(); ++y) {
    bool any = false;
    for (int dx = -8; dx < 8 && !any; ++dx) any = drawn(image.pixelColor(x + dx, y));
    if (!any) continue;
    // Bridges one blank row: after row 100, row 102 still belongs to the run and row 103 starts a
    // new one.
    if (!runs.empty() && runs.back().second >= y - 2) {
      runs.back().second = y;
    } else {
      runs.emplace_back(y, y);
    }
  }
  NewestButtons found;
  if (runs.empty()) return found;
  const auto middle = [&](const std::pair<int, int>& run) {
    return QPoint(x, (run.first + run.second + 1) / 2);
  };
  const QPoint last = middle(runs.back());
  // Middles at 500 and 524 are two buttons of one entry; at 500 and 540 only the lower one counts
  // as the newest.
  if (runs.size() >= 2 && last.y() - middle(runs[runs.size() - 2]).y() <= 30) {
    found.top = middle(runs[runs.size() - 2]);
    found.bottom = last;
  } else {
    found.top = last;
  }
  found.top_glyph = glyphAt(image, *found.top);
  if (found.bottom) found.bottom_glyph = glyphAt(image, *found.bottom);
  return found;
}

// The panel is known by its width alone.
std::optional<RunningProgram::Window> PanelOnScreen::window() {
  for (auto const& window : program_.windows()) {
    if (window.geometry.width() == panel_layout::kWidth) return window;
  }
  return std::nullopt;
}

// Returns the geometry from the first look that finds exactly this height, or nothing once the
// limit passes.
std::optional<QRect> PanelOnScreen::settledAt(int height, std::chrono::milliseconds limit) {
  std::optional<QRect> settled;
  test_wait::waitUntil(
      [&] {
        auto const panel = window();
        if (!panel || panel->geometry.height() != height) return false;
        settled = panel->geometry;
        return true;
      },
      limit, "the panel holds still at this height");
  return settled;
}

QImage PanelOnScreen::look() {
  // A notice could cover the panel in the picture.
  program_.desktop().quietNotices();
  auto const panel = window();
  if (!panel) return {};
  // Qt is connected only to the test program's own display, so another desktop is read through its
  // harness.
  if (&program_.desktop() != &harness()) return program_.desktop().grab(panel->geometry);
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, panel->geometry.x(), panel->geometry.y(), panel->geometry.width(),
                   panel->geometry.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

bool PanelOnScreen::waitToSee(std::function<bool(QImage const&)> const& seen,
                              std::chrono::milliseconds limit) {
  return test_wait::waitUntil(
      [&] {
        QImage const image = look();
        // `seen` is never given a null image.
        return !image.isNull() && seen(image);
      },
      limit, "the panel shows what the test looks for");
}

bool PanelOnScreen::click(QPoint in_panel) {
  program_.desktop().quietNotices();
  auto const panel = window();
  return panel && program_.clickAt(panel->geometry.topLeft() + in_panel);
}

// Moves the pointer without clicking; --sync makes xdotool wait for the move.
bool PanelOnScreen::pointAt(QPoint in_panel) {
  auto const panel = window();
  if (!panel) return false;
  QPoint const at = panel->geometry.topLeft() + in_panel;
  return program_.desktop()
             .run({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QStringLiteral("--sync"),
                   QString::number(at.x()), QString::number(at.y())})
             .exit_code == 0;
}

}  // namespace test_desktop
