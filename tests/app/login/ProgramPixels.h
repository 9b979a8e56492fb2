#pragma once

// The running program on the harness's desktop for the sign-in tests: a tray and a keyring for
// every test, and what the program's panel shows, read from its window's pixels on the harness's
// X server (the sign-in form is the page with the red action button and the blue Facebook button).

#include <test_desktop/DesktopHarness.h>
#include <test_desktop/RunningProgram.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QScreen>
#include <QStringList>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace login_program {

inline const QColor kActionRed(255, 70, 75);
inline const QColor kFacebookBlue(79, 108, 214);
inline const QColor kErrorText(222, 104, 81);

// A window of any program as it is on the screen now.
inline QImage grab(std::uint32_t window) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  return screen->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
}

inline bool near(QColor a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The pixels of `colour` (within `tolerance` per channel), and their middle.
struct Area {
  int pixels = 0;
  QPoint middle;
};
inline Area area(const QImage& image, const QColor& colour, int tolerance = 2) {
  Area result;
  qint64 x = 0;
  qint64 y = 0;
  for (int row = 0; row < image.height(); ++row) {
    for (int column = 0; column < image.width(); ++column) {
      if (!near(image.pixelColor(column, row), colour, tolerance)) continue;
      ++result.pixels;
      x += column;
      y += row;
    }
  }
  if (result.pixels > 0) result.middle = QPoint(int(x / result.pixels), int(y / result.pixels));
  return result;
}

// The panel showing the sign-in form, and where its Facebook button and its text fields (from the
// top: full name in register mode, e-mail address, password) lie on the screen.
struct PanelForm {
  test_desktop::RunningProgram::Window window;
  QImage image;
  QPoint facebook_button;
  std::vector<QPoint> fields;
};

// The middles of the form's white text boxes: the white runs down one column near the fields'
// right end, in the grey area below the white band at the top of the form (the band holds the
// service field).
inline std::vector<QPoint> textFields(const QImage& image) {
  constexpr int kColumn = 290;
  constexpr int kShortest = 20;
  const QColor grey_area(248, 248, 248);
  std::vector<QPoint> result;
  bool band_passed = false;
  int run_start = -1;
  for (int row = 0; row <= image.height(); ++row) {
    const bool inside = row < image.height() && kColumn < image.width();
    if (inside && near(image.pixelColor(kColumn, row), grey_area, 0)) band_passed = true;
    const bool white = inside && near(image.pixelColor(kColumn, row), Qt::white, 0);
    if (white && run_start < 0) run_start = row;
    if (white || run_start < 0) continue;
    if (band_passed && row - run_start >= kShortest)
      result.emplace_back(image.width() / 2, (run_start + row) / 2);
    run_start = -1;
  }
  return result;
}

// Waits until one of the program's visible windows shows both of the form's buttons (each a
// button's worth of pixels).
inline std::optional<PanelForm> formShown(test_desktop::RunningProgram& program,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  constexpr int kButtonPixels = 2000;
  std::optional<PanelForm> found;
  test_wait::waitUntil(
      [&] {
        for (const auto& window : program.windows()) {
          QImage image = grab(window.id);
          const Area facebook = area(image, kFacebookBlue);
          if (facebook.pixels < kButtonPixels || area(image, kActionRed).pixels < kButtonPixels) continue;
          std::vector<QPoint> fields;
          for (const QPoint& field : textFields(image)) fields.push_back(window.geometry.topLeft() + field);
          found = PanelForm{window, image, window.geometry.topLeft() + facebook.middle, fields};
          return true;
        }
        return false;
      },
      timeout, "the sign-in form shows");
  return found;
}

// A test of the running program: the harness's tray (trayer) and keyring run.
class ProgramOnDesktop : public ::testing::Test {
 protected:
  test_desktop::DesktopHarness& harness = test_desktop::DesktopHarness::instance();

  void SetUp() override {
    ASSERT_TRUE(harness.startTrayer()) << harness.lastError().toStdString();
    ASSERT_TRUE(harness.startKeyring()) << harness.lastError().toStdString();
  }

  // The program at PELORIN_PROGRAM_PATH in `home` (the test's home when empty), its sign-in
  // pages' trace lines in its log.
  static test_desktop::RunningProgram::Options options(const QString& home = {}) {
    test_desktop::RunningProgram::Options result;
    result.program = QStringLiteral(PELORIN_PROGRAM_PATH);
    result.home = home;
    result.environment << QStringLiteral("VESK_LOG=*=log,OSX=trace");
    return result;
  }
  static void dump(test_desktop::RunningProgram& program, const char* name) {
    std::printf("%s log:\n%s\n%s output:\n%s\n", name, qPrintable(program.log()), name,
                qPrintable(program.output()));
  }
  test_desktop::RunResult xdotool(const QStringList& arguments) {
    return harness.run(QStringList{QStringLiteral("xdotool")} + arguments, std::chrono::seconds(30));
  }
};

}  // namespace login_program
