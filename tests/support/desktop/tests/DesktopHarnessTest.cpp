/*
 * Runs the desktop harness against real programs (an X display, D-Bus daemons, trayer, dunst, a
 * keyring, a window manager) and checks what Qt and outside tools then see. A test that needs a
 * helper starts it first under ASSERT, so a helper that fails to start ends the test with the
 * harness's last error. Effects that arrive from another process are awaited with waitUntil, while
 * animation time is moved by hand on a manual clock. The ChildProcess tests cover the process
 * handling by itself: stopping, time limits, input and exit codes.
 */
#include <platform/AnimationDriver.h>
#include <platform/ManualClock.h>
#include <test_desktop/DesktopHarness.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>

#include <signal.h>

#include <string>

using namespace std::chrono_literals;
using test_desktop::DesktopHarness;
using test_desktop::harness;
using test_wait::waitUntil;

namespace {

// One flat colour, so a test can recognise the icon by its centre pixel, whatever size it comes
// back in.
QIcon solidIcon(QColor color) {
  QPixmap pixmap(22, 22);
  pixmap.fill(color);
  return QIcon(pixmap);
}

}  // namespace

TEST(DesktopHarness, givesTheProgramItsOwnDisplayBusesAndHome) {
  EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  EXPECT_EQ(qEnvironmentVariable("DISPLAY"), harness().display());
  // A separate X client confirms that the display answers programs other than this one, and with
  // the expected screen size.
  auto const info = harness().run({QStringLiteral("xdpyinfo")});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("1280x800"), std::string::npos);

  EXPECT_EQ(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), harness().sessionBusAddress());
  EXPECT_TRUE(harness().sessionBusAddress().contains(harness().root()));
  // The next step calls through the bus interface, so it needs a live connection.
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  // No service directories: asking for a name that the machine could activate fails at once.
  auto const started =
      QDBusConnection::sessionBus().interface()->startService(QStringLiteral("org.freedesktop.secrets"));
  EXPECT_FALSE(started.isValid());
  // The system bus is a private address nobody serves until a test starts it.
  EXPECT_TRUE(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS")
                  .startsWith(QStringLiteral("unix:path=") + harness().root()));
  EXPECT_FALSE(QDBusConnection::systemBus().isConnected());

  EXPECT_TRUE(QDir::homePath().startsWith(harness().root()));
  // Named after the start of the test's name.
  EXPECT_TRUE(QDir::homePath().contains(QStringLiteral("DesktopHarness_givesTheProgram")));
  EXPECT_TRUE(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).exists());
  EXPECT_TRUE(QDir(qEnvironmentVariable("XDG_DATA_HOME")).isEmpty());
}

TEST(DesktopHarness, startsASystemBusOnDemand) {
  ASSERT_TRUE(harness().startSystemBus()) << qPrintable(harness().lastError());
  EXPECT_EQ(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), harness().systemBusAddress());
  // Opened by address under a name of its own: Qt's shared systemBus() connection may already have
  // been tried in this program, before the bus was there.
  auto bus = QDBusConnection::connectToBus(harness().systemBusAddress(), QStringLiteral("test-system"));
  EXPECT_TRUE(bus.isConnected());
  EXPECT_NE(harness().systemBusAddress(), harness().sessionBusAddress());
}

TEST(DesktopHarness, trayerDocksATrayIcon) {
  ASSERT_TRUE(harness().startTrayer()) << qPrintable(harness().lastError());
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
  QSystemTrayIcon icon(solidIcon(QColor(221, 0, 0)));
  icon.show();
  // The icon has no geometry until a tray has taken it in, so a non-empty rectangle is the sign of
  // docking.
  EXPECT_TRUE(waitUntil([&] { return !icon.geometry().isEmpty(); }, 10s, "the icon docks in trayer"));
}

TEST(DesktopHarness, sniWatcherRecordsAnItemAndReadsItsIcon) {
  ASSERT_TRUE(harness().startSniWatcher()) << qPrintable(harness().lastError());
  QSystemTrayIcon icon(solidIcon(QColor(221, 0, 0)));
  icon.show();
  QString item;
  // The item's name and its picture may arrive at different moments, so the wait asks for both.
  // With no items yet, value(0) is an empty string and the picture is not asked for. The last look
  // leaves the name in `item` for the steps below.
  ASSERT_TRUE(waitUntil(
      [&] {
        auto const items = harness().sniItems();
        item = items.value(0);
        return !item.isEmpty() && !harness().sniIconPixmap(item).isNull();
      },
      10s, "an item registers with an icon"));
  QImage const image = harness().sniIconPixmap(item);
  EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(221, 0, 0));

  // Taken before the change, so that notices about the first icon do not count as news of the
  // second.
  int const before = harness().sniNewIconCount(item);
  icon.setIcon(solidIcon(QColor(0, 0, 200)));
  // The count shows that a change was announced, the pixel that the new picture can be read;
  // either alone could hold too early. The null check comes before pixelColor, which needs a valid
  // position in the image.
  EXPECT_TRUE(waitUntil(
      [&] {
        QImage const now = harness().sniIconPixmap(item);
        return harness().sniNewIconCount(item) > before && !now.isNull() &&
               now.pixelColor(now.width() / 2, now.height() / 2) == QColor(0, 0, 200);
      },
      10s, "the new icon reaches the watcher"));
}

TEST(DesktopHarness, dunstServesNotificationsOnThePrivateBus) {
  ASSERT_TRUE(harness().startDunst()) << qPrintable(harness().lastError());
  auto call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
  auto const reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  // On failure the reply is an error message, whose text explains more than an empty capability
  // list would.
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
  EXPECT_TRUE(reply.arguments().value(0).toStringList().contains(QStringLiteral("actions")));
  // Asking for capabilities shows no notice, so the count is 0, printed with its newline.
  auto const count = harness().dunstctl({QStringLiteral("count"), QStringLiteral("displayed")});
  EXPECT_EQ(count.exit_code, 0) << count.err;
  EXPECT_EQ(count.out, "0\n");
}

// A click closes dunst's notices first (they cover the panel's corner). A recorder in dunst's place
// shows none and never says it shows 0: it is left alone, not asked until the wait's limit.
TEST(DesktopHarness, quietNoticesWaitsForDunstAloneNotForAnotherNotificationServer) {
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("notifications"), {QStringLiteral("body")}))
      << qPrintable(harness().lastError());
  EXPECT_TRUE(harness().quietNotices());
  // The recorder logs the calls it receives by method name, so an empty list shows that
  // quietNotices() sent it none.
  EXPECT_EQ(harness().recorderEvents(QStringLiteral("notifications")), QStringList());
  // Both programs serve org.freedesktop.Notifications, so the recorder has to give up the name
  // before dunst starts.
  harness().stopRecorder(QStringLiteral("notifications"));
  ASSERT_TRUE(harness().startDunst()) << qPrintable(harness().lastError());
  EXPECT_TRUE(harness().quietNotices());
}

TEST(DesktopHarness, keyringServesSecretsUntilStopped) {
  ASSERT_TRUE(harness().startKeyring()) << qPrintable(harness().lastError());
  EXPECT_TRUE(harness().nameOwned(QStringLiteral("org.freedesktop.secrets")));
  harness().stopKeyring();
  // Checked without a wait: stopKeyring() must not return before the name is gone from the bus.
  EXPECT_FALSE(harness().nameOwned(QStringLiteral("org.freedesktop.secrets")));
}

// The home is named after the test: a long name must still leave room for the keyring's socket.
TEST(DesktopHarness, keyringServesSecretsInTheHomeOfATestWhoseNameIsLongerThanASocketPathCanHold) {
  // A Unix socket address on Linux holds 108 bytes including the closing zero, so the path may
  // take 107. The limit is in bytes, hence the UTF-8 size and not the count of characters.
  EXPECT_LT((harness().home() + QStringLiteral("/run/keyring/control")).toUtf8().size(), 108);
  ASSERT_TRUE(harness().startKeyring()) << qPrintable(harness().lastError());
  EXPECT_TRUE(harness().nameOwned(QStringLiteral("org.freedesktop.secrets")));
  harness().stopKeyring();
}

TEST(DesktopHarness, animationsRunOnThePlatformClock) {
  ASSERT_NE(platform::AnimationDriver::installed(), nullptr);
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(clock);
  platform::AnimationDriver::installed()->followClock();
  // Qt starts its animation timer through a queued call.
  auto advance = [&clock](std::chrono::milliseconds by) {
    // The first round lets the queued timer start happen before time moves; the one after the step
    // lets the animation see the new time. Without the first, the animation could start only after
    // the step and miss it.
    test_wait::runPostedEvents();
    clock->advance(by);
    test_wait::runPostedEvents();
  };
  QVariantAnimation animation;
  animation.setStartValue(0.0);
  animation.setEndValue(1.0);
  animation.setDuration(1000);
  animation.start();
  advance(500ms);
  // Half of 1000 ms on the default linear curve gives 0.5, with some room for the timer's own
  // steps.
  EXPECT_NEAR(animation.currentValue().toDouble(), 0.5, 0.05);
  // 500 + 600 = 1100 ms, past the 1000 ms duration, so the animation has to end by itself.
  advance(600ms);
  EXPECT_EQ(animation.state(), QAbstractAnimation::Stopped);
}

TEST(DesktopHarness, recordersAnswerOnTheirBus) {
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("upower"))) << qPrintable(harness().lastError());
  // The second argument picks the bus. Asking both ways shows that the recorder took its name on
  // one bus and not on the other.
  EXPECT_TRUE(harness().nameOwned(QStringLiteral("org.freedesktop.UPower"), true));
  EXPECT_FALSE(harness().nameOwned(QStringLiteral("org.freedesktop.UPower"), false));
  // The list given here is what the recorder answers to GetCapabilities below.
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("notifications"), {QStringLiteral("body")}));
  auto call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
  auto const reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  EXPECT_EQ(reply.arguments().value(0).toStringList(), QStringList{QStringLiteral("body")});
  // The whole list is compared, so the one call above must be there once and nothing else beside
  // it.
  EXPECT_EQ(harness().recorderEvents(QStringLiteral("notifications")),
            QStringList{QStringLiteral("GetCapabilities")});
  harness().stopRecorder(QStringLiteral("notifications"));
  EXPECT_FALSE(harness().nameOwned(QStringLiteral("org.freedesktop.Notifications")));
}

TEST(ChildProcess, stopEndsTheProcessByItsIdEvenWhenItIgnoresTerm) {
  std::string error;
  auto child =
      test_desktop::ChildProcess::start({{"sh", "-c", "trap '' TERM; while :; do sleep 1; done"}}, &error);
  ASSERT_TRUE(child) << error;
  pid_t const pid = child->pid();
  EXPECT_TRUE(child->running());
  child->stop(200ms);
  EXPECT_FALSE(child->running());
  // Signal 0 delivers nothing and only asks whether the process id exists. An ended child that
  // nobody has waited for still counts as existing, so this also shows that stop() has reaped it.
  EXPECT_NE(kill(pid, 0), 0) << "the process still exists";
}

TEST(ChildProcess, runKillsAProgramPastItsTimeout) {
  auto const slow = test_desktop::run({"sleep", "30"}, 200ms);
  EXPECT_TRUE(slow.timed_out);
  // A program ended by a signal reports 128 plus its number: 128 + 9 = 137 for SIGKILL.
  EXPECT_EQ(slow.exit_code, 128 + SIGKILL);
  // cat ends only at the end of its input, so this also shows that run() closes the pipe after
  // writing "hello".
  auto const echo = test_desktop::run({"cat"}, 5s, "hello");
  EXPECT_EQ(echo.exit_code, 0);
  EXPECT_EQ(echo.out, "hello");
  // -1 stands for a program that could not be started, apart from any exit status of a real one.
  EXPECT_EQ(test_desktop::run({"no-such-program-here"}, 1s).exit_code, -1);
}

TEST(DesktopHarness, windowManagerFramesFocusesOnAClickAndClosesOnAltF4) {
  ASSERT_TRUE(harness().startWindowManager()) << qPrintable(harness().lastError());
  QWidget first;
  QWidget second;
  for (QWidget* w : {&first, &second}) {
    w->resize(300, 200);
    w->show();
  }
  // Exposure alone is not enough: the frame geometry equals the window's own until the window
  // manager has added its frame.
  ASSERT_TRUE(waitUntil(
      [&] {
        return first.windowHandle()->isExposed() && second.windowHandle()->isExposed() &&
               first.frameGeometry() != first.geometry();
      },
      10s, "the windows are framed and shown"));
  // Framed: the frame reaches beyond the window, a title bar above it.
  EXPECT_LT(first.frameGeometry().top(), first.geometry().top());
  // Placed side by side, not both at the origin.
  EXPECT_FALSE(first.frameGeometry().intersects(second.frameGeometry()));

  // The middle of the 300 x 200 window, in screen coordinates because xdotool moves the real
  // pointer. A click there lands in the content and not on the title bar.
  QPoint const inside = first.mapToGlobal(QPoint(150, 100));
  ASSERT_EQ(harness()
                .run({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QString::number(inside.x()),
                      QString::number(inside.y()), QStringLiteral("click"), QStringLiteral("1")})
                .exit_code,
            0);
  ASSERT_TRUE(waitUntil([&] { return first.isActiveWindow(); }, 10s, "the click focuses the window"));
  auto const active = harness().run({QStringLiteral("xdotool"), QStringLiteral("getactivewindow")});
  // xdotool prints the id in decimal. It must be the program's own window, not the frame around
  // it.
  EXPECT_EQ(std::stoull(active.out), first.winId());

  // The key goes to whichever window has the focus, so this step relies on the click above. The
  // second window staying visible shows that only the focused one was closed.
  ASSERT_EQ(
      harness().run({QStringLiteral("xdotool"), QStringLiteral("key"), QStringLiteral("alt+F4")}).exit_code,
      0);
  EXPECT_TRUE(waitUntil([&] { return !first.isVisible(); }, 10s, "Alt+F4 closes the window"));
  EXPECT_TRUE(second.isVisible());
}
