/*
 * Exercises three clients of Linux power services: an inhibitor that keeps the machine awake, a
 * source for the on-battery state and a watch for sleep notices. Each test starts just the
 * recording services it needs, so a missing portal, daemon or bus is itself a tested condition.
 * The tests then call the client or make a service emit a signal, and compare the client's state
 * with the tab-separated events that the service recorded. The answers arrive asynchronously,
 * hence the waits between a step and its check.
 */
#include <platform/desktop/DesktopSleepInhibitor.h>
#include <platform/desktop/LogindSleepWatch.h>
#include <platform/desktop/UPowerPowerSource.h>
#include <test_desktop/DesktopHarness.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>
#include <QDBusConnection>
#include <QDBusMessage>

#include <memory>

using platform::DesktopSleepInhibitor;
using platform::UPowerPowerSource;
using test_desktop::harness;
using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

// Qt keeps connections by name, so repeated calls share one connection for as long as it stays
// registered under this name.
QDBusConnection systemBus() {
  return QDBusConnection::connectToBus(harness().systemBusAddress(), QStringLiteral("test-system-bus"));
}

// The portal is reached over the session bus and login1 over the system bus, so the inhibitor gets
// both. The name is what login1 records as the holder of the lock.
std::unique_ptr<DesktopSleepInhibitor> makeInhibitor() {
  DesktopSleepInhibitor::Options options{QDBusConnection::sessionBus(), systemBus(),
                                         QStringLiteral("Pelorin")};
  return std::make_unique<DesktopSleepInhibitor>(options);
}

QStringList events(const QString& kind) { return harness().recorderEvents(kind); }

// Comparing only the start lets a test ignore arguments that vary from run to run, such as the
// last part of a request path. Without events the result is false.
bool hasEventStartingWith(const QString& kind, const QString& prefix) {
  for (const QString& e : events(kind)) {
    if (e.startsWith(prefix)) {
      return true;
    }
  }
  return false;
}

}  // namespace

TEST(SleepInhibitor, takesThePortalsSuspendInhibitionAndClosesItsRequest) {
  ASSERT_TRUE(harness().startSystemBus());
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("portal"))) << qPrintable(harness().lastError());
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("login1")));
  auto inhibitor = makeInhibitor();
  inhibitor->inhibit(QStringLiteral("Transfers are running"));
  // A second call while the first is still being answered must not take a second inhibition, which
  // one release() might then leave behind.
  inhibitor->inhibit(QStringLiteral("Transfers are running"));
  ASSERT_TRUE(waitUntil([&] { return inhibitor->holder() == QStringLiteral("portal"); }, 10s,
                        "the portal holds the inhibition"))
      << qPrintable(inhibitor->lastError());
  const QStringList taken = events(QStringLiteral("portal"));
  ASSERT_EQ(taken.size(), 1) << "taken once";
  // The empty field is the parent window and 4 is the suspend flag of the portal's Inhibit method.
  EXPECT_TRUE(taken.first().startsWith(QStringLiteral("Inhibit\t\t4\t{")));
  EXPECT_TRUE(taken.first().contains(QStringLiteral("reason=Transfers are running")));
  // login1 is running as well, so its empty record shows that the portal is preferred and that
  // login1 is not asked in addition.
  EXPECT_TRUE(events(QStringLiteral("login1")).isEmpty());

  inhibitor->release();
  // The state changes at once, while the Close call reaches the portal later and has to be waited
  // for.
  EXPECT_FALSE(inhibitor->inhibited());
  ASSERT_TRUE(
      waitUntil([] { return hasEventStartingWith(QStringLiteral("portal"), QStringLiteral("Close")); }, 10s,
                "the portal's request is closed"));
  EXPECT_TRUE(hasEventStartingWith(QStringLiteral("portal"),
                                   QStringLiteral("RequestPath\t/org/freedesktop/portal/desktop/request/")));
}

TEST(SleepInhibitor, withoutAPortalHoldsTheLoginManagersIdleBlockUntilReleased) {
  // Only login1 is started, so the portal can't grant anything and the inhibitor has to fall back.
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("login1"))) << qPrintable(harness().lastError());
  auto inhibitor = makeInhibitor();
  inhibitor->inhibit(QStringLiteral("Transfers are running"));
  ASSERT_TRUE(waitUntil([&] { return inhibitor->holder() == QStringLiteral("login1"); }, 10s,
                        "login1 holds the inhibition"))
      << qPrintable(inhibitor->lastError());
  // The fields are what is blocked, who asks, why, and the mode. The whole list is compared, so a
  // second Inhibit call would fail here.
  EXPECT_EQ(events(QStringLiteral("login1")),
            QStringList{QStringLiteral("Inhibit\tidle\tPelorin\tTransfers are running\tblock")});
  inhibitor->release();
  // login1 has no release method: a lock lasts as long as its file descriptor is open, so the
  // recorder notices the release when the descriptor closes.
  EXPECT_TRUE(
      waitUntil([] { return events(QStringLiteral("login1")).contains(QStringLiteral("InhibitReleased")); },
                10s, "the lock's descriptor is closed"));
}

TEST(SleepInhibitor, aReleaseWhileTheLockIsBeingGrantedGivesItBackOnceGranted) {
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("login1"))) << qPrintable(harness().lastError());
  auto inhibitor = makeInhibitor();
  inhibitor->inhibit(QStringLiteral("Transfers are running"));
  // Nothing waits between the two calls, so the grant is still outstanding. Its descriptor arrives
  // after the release and must be closed then, or the lock would be held with nobody left to
  // release it.
  inhibitor->release();
  EXPECT_FALSE(inhibitor->inhibited());
  EXPECT_TRUE(
      waitUntil([] { return events(QStringLiteral("login1")).contains(QStringLiteral("InhibitReleased")); },
                10s, "the lock's descriptor is closed"));
  // Checked after the descriptor is closed, so a late grant that wrongly made login1 the holder
  // would show.
  EXPECT_TRUE(inhibitor->holder().isEmpty());
}

TEST(SleepInhibitor, withNeitherServiceItReportsWhyAndHoldsNothing) {
  // No service is started, so both the portal and login1 are out of reach.
  auto inhibitor = makeInhibitor();
  inhibitor->inhibit(QStringLiteral("Transfers are running"));
  ASSERT_TRUE(
      waitUntil([&] { return !inhibitor->lastError().isEmpty(); }, 10s, "the inhibitor reports an error"));
  // A failed attempt must end the inhibited state; a caller would otherwise believe that the
  // machine is being kept awake.
  EXPECT_FALSE(inhibitor->inhibited());
  EXPECT_TRUE(inhibitor->holder().isEmpty());
  EXPECT_TRUE(inhibitor->lastError().contains(QStringLiteral("portal")));
}

TEST(PowerSource, followsThePowerDaemonsOnBatteryWithoutPolling) {
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("upower"))) << qPrintable(harness().lastError());
  UPowerPowerSource source(systemBus());
  int changes = 0;
  source.setChangeHandler([&] { ++changes; });
  // The first read has to be over before the value changes. Otherwise that read could return the
  // new value, and the test would not show that signals are followed.
  ASSERT_TRUE(waitUntil(
      [] {
        return hasEventStartingWith(QStringLiteral("upower"),
                                    QStringLiteral("Get\torg.freedesktop.UPower\tOnBattery"));
      },
      10s, "UPower is asked whether the machine is on battery"));
  EXPECT_FALSE(source.onBattery());

  ASSERT_TRUE(harness().callRecorder(QStringLiteral("upower"), QStringLiteral("SetOnBattery"), {true}));
  ASSERT_TRUE(
      waitUntil([&] { return source.onBattery(); }, 10s, "the source hears the machine is on battery"));
  // The first read confirmed the initial false and so did not call the handler; only the switch to
  // battery did.
  EXPECT_EQ(changes, 1);
  // One read at the start; the change came by signal.
  EXPECT_EQ(events(QStringLiteral("upower")).size(), 1);

  // Stopping the service takes its name off the bus. The source must then drop its last value,
  // true, which counts as the second change.
  harness().stopRecorder(QStringLiteral("upower"));
  EXPECT_TRUE(waitUntil([&] { return !source.onBattery(); }, 10s, "no daemon counts as mains power"));
  EXPECT_EQ(changes, 2);
}

// The bus is up but has no power daemon, so the source starts with false and must notice when the
// service appears.
TEST(PowerSource, aDaemonThatStartsLaterIsRead) {
  ASSERT_TRUE(harness().startSystemBus());
  UPowerPowerSource source(systemBus());
  EXPECT_FALSE(source.onBattery());
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("upower"))) << qPrintable(harness().lastError());
  ASSERT_TRUE(harness().callRecorder(QStringLiteral("upower"), QStringLiteral("SetOnBattery"), {true}));
  // The value may come from the read at the daemon's start or from its change signal; either
  // satisfies the wait.
  EXPECT_TRUE(
      waitUntil([&] { return source.onBattery(); }, 10s, "the source hears the machine is on battery"));
}

TEST(SleepWatch, hearsTheLoginManagersSleepNoticesAndFailsWhereNoSystemBusAnswers) {
  // Nobody listens at the system bus's address yet.
  platform::LogindSleepWatch unreachable(systemBus());
  QString error;
  // Without a bus the failure is reported straight from subscribe(), with a reason, and not
  // through the callback.
  EXPECT_FALSE(unreachable.subscribe([](bool) {}, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("no system bus"))) << qPrintable(error);

  ASSERT_TRUE(harness().startRecorder(QStringLiteral("login1"))) << qPrintable(harness().lastError());
  // Qt hands out connections by name, and the one behind systemBus() was requested before the bus
  // was up, so a connection under another name is opened here.
  platform::LogindSleepWatch watch(
      QDBusConnection::connectToBus(harness().systemBusAddress(), QStringLiteral("test-sleep-watch")));
  QList<bool> heard;
  ASSERT_TRUE(watch.subscribe([&](bool sleeping) { heard << sleeping; }, &error)) << qPrintable(error);
  ASSERT_TRUE(harness().callRecorder(QStringLiteral("login1"), QStringLiteral("PrepareForSleep"), {true}));
  ASSERT_TRUE(harness().callRecorder(QStringLiteral("login1"), QStringLiteral("PrepareForSleep"), {false}));
  ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }, 10s, "both sleep signals are heard"));
  // true announces that sleep is coming and false that it is over, so their order matters as much
  // as their number.
  EXPECT_EQ(heard, (QList<bool>{true, false}));

  // The same signal from another connection than the login manager's is not heard: only the
  // genuine notice sent after it arrives.
  auto other = QDBusConnection::connectToBus(harness().systemBusAddress(), QStringLiteral("test-forger"));
  // Path, interface and member match the real signal and only the sender differs. The value is
  // true and the real notice after it carries false, so a forged one that was heard would show in
  // the list.
  ASSERT_TRUE(other.send(QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("PrepareForSleep"))
                         << true));
  ASSERT_TRUE(harness().callRecorder(QStringLiteral("login1"), QStringLiteral("PrepareForSleep"), {false}));
  // Waiting for at least three lets an extra entry reach the comparison below, where it is
  // reported, instead of running into the timeout.
  ASSERT_TRUE(waitUntil([&] { return heard.size() >= 3; }, 10s, "the third sleep signal is heard"));
  EXPECT_EQ(heard, (QList<bool>{true, false, false}));
}
