#include <platform/AnimationDriver.h>
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/Weston.h>

#include <gtest/gtest.h>
#include <QApplication>

#include <cstdio>
#include <optional>

namespace {

// Every test starts in a home of its own.
class FreshHome : public ::testing::EmptyTestEventListener {
  void OnTestStart(::testing::TestInfo const& test) override {
    test_desktop::DesktopHarness::instance().freshHome(QString::fromUtf8(test.test_suite_name()) +
                                                       QLatin1Char('.') + QString::fromUtf8(test.name()));
  }
};

}  // namespace

// Under LeakSanitizer: fontconfig keeps allocations for the life of the process once Qt's xcb
// platform has loaded the fonts.
extern "C" char const* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Runs the tests on the harness's desktop: Xvfb and a private session bus are started before the
// application object, so Qt's xcb platform and QtDBus use them; the harness ends everything it
// started when the tests are done, failed or not. Animations run on the platform clock, so a test
// that sets a ManualClock moves them by advancing it.
// With QT_QPA_PLATFORM=wayland (pelorin_add_gtest(... WAYLAND)) the application object runs on a
// Wayland desktop instead, as the program does natively: weston, without Xwayland, in a window on
// the harness's X server, whose keyboard and pointer make its seat (a headless weston's seat has
// none, which Qt's Wayland platform does not expect: a click in a text field ends in a null input
// device). Tests reach it (its screenshots) through testWeston().
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  // The harness sets xcb for the programs it starts.
  const bool wayland = qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("wayland");
  auto& harness = test_desktop::DesktopHarness::instance();
  if (!harness.start()) {
    std::fprintf(stderr, "desktop harness: %s\n", qPrintable(harness.lastError()));
    harness.stop();
    return 1;
  }
  int result = 1;
  std::optional<test_desktop::Weston> weston;
  if (wayland) {
    weston.emplace();
    QString error;
    if (!weston->start(harness.root() + QStringLiteral("/weston"), {.x_display = harness.display()},
                       &error)) {
      std::fprintf(stderr, "weston: %s\n", qPrintable(error));
      harness.stop();
      return 1;
    }
    qputenv("WAYLAND_DISPLAY", weston->socket().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "wayland");
    qputenv("XDG_SESSION_TYPE", "wayland");
    test_desktop::setTestWeston(&*weston);
  }
  {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // Fades and other animations run on the platform clock, as in the program and the widget tests.
    platform::AnimationDriver::ensureInstalled();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHome);
    result = RUN_ALL_TESTS();
  }
  test_desktop::setTestWeston(nullptr);
  weston.reset();
  harness.stop();
  return result;
}
