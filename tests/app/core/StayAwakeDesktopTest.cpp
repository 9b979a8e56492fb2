/*
 * Runs PelorinStayAwakeManager over D-Bus against recorders in the place of the desktop portal and
 * UPower. The test changes either the delegate's answer or the recorder's battery state, then
 * reads back which calls the portal recorder has received. Bus traffic arrives asynchronously, so
 * each step waits for its expected count before the next one starts.
 */
#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinStayAwakeManager.h>
#include <PelorinApp/PelorinStayAwakeProtocol.h>
#include <Vorn/PelorinNotifications.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/DesktopSleepInhibitor.h>
#include <platform/desktop/UPowerPowerSource.h>
#include <test_desktop/DesktopHarness.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>
#include <QDBusConnection>
#include <QTemporaryDir>

using test_desktop::harness;
using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

class RunningTransfers : public PelorinStayAwakeProtocol {
 public:
  bool stayAwakeManagerWantsActiveTransactions(PelorinStayAwakeManager*) override { return running; }
  bool running = false;
};

// The events are not cleared between steps, so the counts add up: transfer, battery and mains give
// one Inhibit, one Close, then two Inhibits. The tab in "Inhibit\t" ends the name, so a longer
// name with the same beginning is not counted.
int count(const QStringList& events, const QString& prefix) {
  int n = 0;
  for (const QString& e : events) {
    n += e.startsWith(prefix) ? 1 : 0;
  }
  return n;
}

TEST(StayAwakeOnTheDesktop, holdsThePortalsInhibitionWhileATransferRunsOnMainsPower) {
  // Both recorders run before the manager is built, so its inhibitor and power source find them
  // from the start.
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("portal"))) << qPrintable(harness().lastError());
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("upower"))) << qPrintable(harness().lastError());
  auto system_bus =
      QDBusConnection::connectToBus(harness().systemBusAddress(), QStringLiteral("stay-awake-system"));
  QTemporaryDir dir;
  RunningTransfers transfers;
  const auto power = std::make_shared<platform::UPowerPowerSource>(system_bus);
  PelorinStayAwakeManager::setUpInstanceWithDelegate(
      &transfers, {std::make_shared<platform::DesktopSleepInhibitor>(platform::DesktopSleepInhibitor::Options{
                       QDBusConnection::sessionBus(), system_bus, QStringLiteral("Pelorin")}),
                   power, std::make_shared<PAUserPrefs>(dir.filePath(QStringLiteral("preferences.plist")))});
  // Fetches the list again on each call, so waitUntil sees events that arrive between two polls.
  auto portal = [] { return harness().recorderEvents(QStringLiteral("portal")); };
  auto transferChanged = [] {
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION));
  };

  // The flag is set before the post because the notification carries no data; the manager has to
  // ask the delegate.
  transfers.running = true;
  transferChanged();
  ASSERT_TRUE(waitUntil([&] { return count(portal(), QStringLiteral("Inhibit\t")) == 1; }, 10s,
                        "a running transfer takes the inhibition"));

  // No transfer notification is posted here, so the change can reach the manager only through
  // `power`.
  ASSERT_TRUE(harness().callRecorder(QStringLiteral("upower"), QStringLiteral("SetOnBattery"), {true}));
  ASSERT_TRUE(waitUntil([&] { return count(portal(), QStringLiteral("Close")) == 1; }, 10s,
                        "on battery, the inhibition goes"));
  ASSERT_TRUE(harness().callRecorder(QStringLiteral("upower"), QStringLiteral("SetOnBattery"), {false}));
  ASSERT_TRUE(waitUntil([&] { return count(portal(), QStringLiteral("Inhibit\t")) == 2; }, 10s,
                        "back on mains, the inhibition is taken again"));

  transfers.running = false;
  transferChanged();
  ASSERT_TRUE(waitUntil([&] { return count(portal(), QStringLiteral("Close")) == 2; }, 10s,
                        "with no transfer running, the inhibition goes"));
  EXPECT_FALSE(PelorinStayAwakeManager::preventSleep());
  // The manager was given a plain pointer to the local `transfers`, so it has to go before that
  // object does.
  PelorinStayAwakeManager::tearDownInstance();
  // Still 2 after the tear-down, so ending the manager asked for no further inhibition.
  EXPECT_EQ(count(portal(), QStringLiteral("Inhibit\t")), 2);
}

}  // namespace
