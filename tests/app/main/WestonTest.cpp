// The program on a Wayland desktop: weston with no tray, its keyboard the harness's X server's.
// Through Xwayland (the program's default on Wayland) and natively (QT_QPA_PLATFORM=wayland), it
// starts from the menu, signs in from the keyring, shows its panel as a window, which Escape on the
// keyboard closes and another start from the menu shows again, and ends on SIGTERM with status 0.
// What the screen shows is read from weston's own screenshot.
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/RunningProgram.h>
#include <test_desktop/Weston.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QImage>

#include <optional>
#include <ostream>

using test_desktop::DesktopHarness;
using test_desktop::RunningProgram;
using test_desktop::Weston;
using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

std::string text(const QString& value) { return value.toStdString(); }

// The panel's page is white; weston's background and its shell's panel are not.
int whitePixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb pixel = image.pixel(x, y);
      if (qRed(pixel) > 245 && qGreen(pixel) > 245 && qBlue(pixel) > 245) ++count;
    }
  }
  return count * 4;
}

// Where the panel is on weston's screen: the top left of its tab bar's teal underline, a colour
// nothing else on the screen has (the title bar is white or grey as the window is active or not).
QPoint panelTopLeft(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (qRed(pixel) < 80 && qGreen(pixel) > 150 && qBlue(pixel) > 150) return {x, y};
    }
  }
  return {-1, -1};
}

struct Platform {
  const char* name;
  bool native;
};

void PrintTo(const Platform& platform, std::ostream* out) { *out << platform.name; }

class WestonTest : public ::testing::TestWithParam<Platform> {};

TEST_P(WestonTest, startsFromTheMenuSignsInShowsItsPanelAsAWindowThatEscapeClosesAndEndsOnSigterm) {
  DesktopHarness& harness = DesktopHarness::instance();
  ASSERT_TRUE(harness.startKeyring()) << text(harness.lastError());
  const bool native = GetParam().native;
  Weston weston;
  QString error;
  // In a window on the harness's X server, whose keyboard is the seat's.
  ASSERT_TRUE(weston.start(harness.home(), {.xwayland = !native, .x_display = harness.display()}, &error))
      << text(error);

  RunningProgram::Options options;
  options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
  options.from_menu = true;
  // The desktop's session: Wayland, with the harness's buses and keyring; the platform chosen
  // (the program's own choice on Wayland is xcb, through Xwayland).
  options.environment = {QStringLiteral("WAYLAND_DISPLAY=") + weston.socket(),
                         QStringLiteral("XDG_SESSION_TYPE=wayland")};
  options.environment << (native ? QStringLiteral("QT_QPA_PLATFORM=wayland")
                                 : QStringLiteral("QT_QPA_PLATFORM=xcb"));
  options.environment << QStringLiteral("DISPLAY=") + (native ? QString() : weston.xDisplay());
  RunningProgram program(options);
  ASSERT_NE(
      RunningProgram::registerAccount(QStringLiteral(PELORIN_E2E_PEER_PATH), program.serviceFolder(),
                                      QStringLiteral("bea@example.org"), QStringLiteral("b-secret-pass"),
                                      QStringLiteral("Bea"), QStringLiteral("Fox"), &error),
      0u)
      << text(error);
  ASSERT_TRUE(program.storeAccount(QStringLiteral("bea@example.org"), QStringLiteral("b-secret-pass")))
      << text(program.lastError());
  ASSERT_TRUE(program.setPreference(QStringLiteral("addressbook_consent"), QStringLiteral("denied")));
  ASSERT_TRUE(program.start()) << text(program.lastError());

  EXPECT_TRUE(program.waitForLog(QStringLiteral(": completed login"), 30s))
      << text(program.log()) << text(program.output());
  EXPECT_TRUE(program.waitForLog(QStringLiteral("no system tray, the panel opens as a window"), 30s))
      << text(program.log());
  // The people page, drawn on weston's screen.
  QImage shot;
  const auto panelShows = [&](bool shows) {
    return waitUntil(
               [&] {
                 shot = weston.screenshot(harness.home() + QStringLiteral("/shots"));
                 return !shot.isNull() && (whitePixels(shot) > 320 * 200) == shows;
               },
               30s, shows ? "the panel shows on weston's screen" : "the panel leaves weston's screen")
           << "; white pixels: " << (shot.isNull() ? -1 : whitePixels(shot)) << "\n"
           << text(program.log()) << "\n"
           << text(program.output());
  };
  EXPECT_TRUE(panelShows(true));
  const QPoint first_place = panelTopLeft(shot);
  // Escape on the keyboard closes the window (the X server gives the key to weston's window,
  // under the pointer, and weston to the panel, which it activated); a start from the menu shows
  // it again.
  ASSERT_EQ(harness
                .run({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QStringLiteral("--sync"),
                      QStringLiteral("2"), QStringLiteral("700")})
                .exit_code,
            0);
  ASSERT_EQ(
      harness.run({QStringLiteral("xdotool"), QStringLiteral("key"), QStringLiteral("Escape")}).exit_code, 0);
  EXPECT_TRUE(panelShows(false));
  const auto second = program.secondStart({});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(panelShows(true));
  if (!native) {
    // Where it was: not moved by the size of weston's frame at each opening.
    const QPoint place = panelTopLeft(shot);
    EXPECT_EQ(place, first_place) << "at " << place.x() << "," << place.y() << ", first at "
                                  << first_place.x() << "," << first_place.y();
  }
  EXPECT_TRUE(program.running());

  const std::optional<int> status = program.terminate();
  ASSERT_TRUE(status.has_value()) << "still running 20 s after SIGTERM";
  EXPECT_EQ(*status, 0) << text(program.output());
  EXPECT_TRUE(program.log().contains(QStringLiteral("Handle quit event")));
}

INSTANTIATE_TEST_SUITE_P(Weston, WestonTest,
                         ::testing::Values(Platform{"Xwayland", false}, Platform{"native", true}),
                         [](const ::testing::TestParamInfo<Platform>& info) { return info.param.name; });

}  // namespace
