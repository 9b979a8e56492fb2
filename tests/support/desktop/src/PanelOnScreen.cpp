#include <test_desktop/PanelOnScreen.h>

#include <test_desktop/DesktopHarness.h>
#include <test_wait/WaitUntil.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>

namespace test_desktop {

bool nearColour(QColor const& a, QColor const& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 30;
}

int pixelsOf(QImage const& image, QPoint centre, QColor const& colour) {
  int count = 0;
  for (int y = centre.y() - 8; y < centre.y() + 8; ++y) {
    for (int x = centre.x() - 8; x < centre.x() + 8; ++x) {
      if (image.rect().contains(x, y) && nearColour(image.pixelColor(x, y), colour)) ++count;
    }
  }
  return count;
}

bool showsMark(QImage const& image, QPoint centre, QColor const& colour) {
  return pixelsOf(image, centre, colour) > 80;
}

bool showsDrawing(QImage const& image, QPoint centre) {
  int dark = 0;
  for (int y = centre.y() - 8; y < centre.y() + 8; ++y) {
    for (int x = centre.x() - 8; x < centre.x() + 8; ++x) {
      if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 160) ++dark;
    }
  }
  return dark > 15;
}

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

std::optional<RunningProgram::Window> PanelOnScreen::window() {
  for (auto const& window : program_.windows()) {
    if (window.geometry.width() == panel_layout::kWidth) return window;
  }
  return std::nullopt;
}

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
  quietNotices();
  auto const panel = window();
  if (!panel) return {};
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
        return !image.isNull() && seen(image);
      },
      limit, "the panel shows what the test looks for");
}

bool PanelOnScreen::click(QPoint in_panel) {
  quietNotices();
  auto const panel = window();
  return panel && program_.clickAt(panel->geometry.topLeft() + in_panel);
}

bool PanelOnScreen::pointAt(QPoint in_panel) {
  auto const panel = window();
  if (!panel) return false;
  QPoint const at = panel->geometry.topLeft() + in_panel;
  return DesktopHarness::instance()
             .run({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QStringLiteral("--sync"),
                   QString::number(at.x()), QString::number(at.y())})
             .exit_code == 0;
}

void PanelOnScreen::quietNotices() {
  auto& harness = DesktopHarness::instance();
  if (!harness.nameOwned(QStringLiteral("org.freedesktop.Notifications"))) return;
  harness.dunstctl({QStringLiteral("close-all")});
  test_wait::waitUntil(
      [&] {
        return harness.dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).out == "0\n";
      },
      std::chrono::seconds(5), "no desktop notice shows");
}

}  // namespace test_desktop
