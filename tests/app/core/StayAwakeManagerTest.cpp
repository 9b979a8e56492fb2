/*
 * Tests when PelorinStayAwakeManager keeps the computer awake: the stored setting is on, the
 * delegate reports running transfers and the power source is not on battery. The manager is a
 * shared instance reached through static methods, so every test sets it up itself and the fixture
 * tears it down. Input arrives through the preferences, the fakes or a notification on the default
 * center. Results are read from the static methods, from the inhibitor's list of calls and from
 * the captured log.
 */
#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinStayAwakeManager.h>
#include <PelorinApp/PelorinStayAwakeProtocol.h>
#include <Vorn/PelorinNotifications.h>
#include <platform/ManualClock.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/FakePower.h>
#include <vesk/log_capture.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

class Transfers : public PelorinStayAwakeProtocol {
 public:
  bool stayAwakeManagerWantsActiveTransactions(PelorinStayAwakeManager*) override {
    // Counting the questions lets a test tell a fresh decision from one that was never made, even
    // when the outcome is the same.
    ++asked;
    return running;
  }
  bool running = false;
  int asked = 0;
};

// A manager on a recording inhibitor, a fake power source and preferences in a temporary file.
class StayAwakeTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  std::shared_ptr<PAUserPrefs> prefs =
      std::make_shared<PAUserPrefs>(dir.filePath(QStringLiteral("preferences.plist")));
  std::shared_ptr<platform::RecordingSleepInhibitor> inhibitor =
      std::make_shared<platform::RecordingSleepInhibitor>();
  std::shared_ptr<platform::FakePowerSource> power = std::make_shared<platform::FakePowerSource>();
  Transfers transfers;

  // The returned pointer may be dropped, as the static methods still find the instance. Inputs can
  // be changed before or after this call, since the manager works on the fixture's own objects.
  std::shared_ptr<PelorinStayAwakeManager> make() {
    return PelorinStayAwakeManager::setUpInstanceWithDelegate(&transfers, {inhibitor, power, prefs});
  }
  // Runs before the members are destroyed, so the manager does not outlive `transfers`, which it
  // knows by plain pointer. Some tests have already torn the instance down, so a second call must
  // be harmless.
  void TearDown() override { PelorinStayAwakeManager::tearDownInstance(); }

  static void transferChanged() {
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION));
  }
};

TEST_F(StayAwakeTest, aFirstStartStoresTheSettingOnAndLaterStartsReadIt) {
  EXPECT_FALSE(PelorinStayAwakeManager::preventSleep()) << "no manager: sleep is allowed";
  make();
  // The key was missing, so building the manager stored the default, as the text "1" and not as a
  // bool.
  EXPECT_EQ(prefs->prefsForKey(PAPrefKeys::stay_awake), QVariant(QStringLiteral("1")));
  EXPECT_TRUE(PelorinStayAwakeManager::stayAwake());
  PelorinStayAwakeManager::setStayAwake(false);
  EXPECT_EQ(prefs->prefsForKey(PAPrefKeys::stay_awake), QVariant(QStringLiteral("0")));

  // A new manager over the same preferences must read the stored "0"; the default of a first start
  // may not replace it.
  PelorinStayAwakeManager::tearDownInstance();
  make();
  EXPECT_FALSE(PelorinStayAwakeManager::stayAwake());
  PelorinStayAwakeManager::tearDownInstance();
  prefs->setPref(QStringLiteral("yes"), PAPrefKeys::stay_awake);
  make();
  EXPECT_FALSE(PelorinStayAwakeManager::stayAwake()) << "any text but \"1\" reads as off";
}

TEST_F(StayAwakeTest, aSleepWatchThatCannotBeReachedIsLoggedAndWakingDecidesAgain) {
  {
    vesk::log::Capture capture;
    // With `false` the fake refuses the subscription. The manager is set up all the same and logs
    // a single warning.
    auto unreachable = std::make_shared<platform::FakeSleepWatch>(false);
    auto manager = PelorinStayAwakeManager::setUpInstanceWithDelegate(&transfers,
                                                                      {inhibitor, power, prefs, unreachable});
    const auto lines = capture.lines("OSX.StayAwakeManager");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, vesk::log::Type::warning);
    EXPECT_EQ(lines[0].text, manager->description().toStdString() + ": IORegisterForSystemPower failed");
    // Leaves no instance behind for the second half, which sets up its own manager and log
    // capture.
    PelorinStayAwakeManager::tearDownInstance();
  }
  vesk::log::Capture capture;
  auto watch = std::make_shared<platform::FakeSleepWatch>();
  auto manager =
      PelorinStayAwakeManager::setUpInstanceWithDelegate(&transfers, {inhibitor, power, prefs, watch});
  EXPECT_FALSE(capture.contains("IORegisterForSystemPower failed"));
  ASSERT_TRUE(watch->subscribed());
  // Nothing is posted for this change, so the manager learns of the transfer only when waking
  // makes it ask again.
  transfers.running = true;
  // Taken after the set-up, which may already have asked the delegate; only the difference from
  // here on counts.
  const int asked = transfers.asked;
  watch->announce(true);
  EXPECT_EQ(transfers.asked, asked) << "a coming sleep needs no answer";
  watch->announce(false);
  EXPECT_GT(transfers.asked, asked) << "decided again after waking";
  EXPECT_EQ(inhibitor->calls, QStringList{QStringLiteral("inhibit:Files are being transferred")});
  // This pointer is an owner too and would keep the manager alive, and subscribed, past
  // tearDownInstance().
  manager.reset();
  PelorinStayAwakeManager::tearDownInstance();
  EXPECT_FALSE(watch->subscribed()) << "unsubscribed when the manager goes";
}

struct DecisionCase {
  const char* name;
  bool setting;
  bool running;
  bool on_battery;
  bool prevent;
};

class Decisions : public StayAwakeTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(Decisions, preventSleepOnlyWithTheSettingARunningTransferAndMainsPower) {
  const DecisionCase& c = GetParam();
  // All inputs are in place before make(), so the decision checked is the one taken during set-up,
  // without any notification.
  prefs->setPref(QString::fromLatin1(c.setting ? "1" : "0"), PAPrefKeys::stay_awake);
  transfers.running = c.running;
  power->setOnBattery(c.on_battery);
  make();
  EXPECT_EQ(PelorinStayAwakeManager::preventSleep(), c.prevent);
  EXPECT_EQ(inhibitor->inhibited(), c.prevent);
  if (!c.setting) {
    EXPECT_EQ(transfers.asked, 0) << "with the setting off the delegate is not asked";
  }
}

// Each of the last three rows changes exactly one condition of the first, so a failing row points
// at a single condition. For example, "onBattery" differs from "allThree" only in on_battery, and
// its result turns from true to false.
INSTANTIATE_TEST_SUITE_P(Table, Decisions,
                         ::testing::Values(DecisionCase{"allThree", true, true, false, true},
                                           DecisionCase{"onBattery", true, true, true, false},
                                           DecisionCase{"nothingRuns", true, false, false, false},
                                           DecisionCase{"settingOff", false, true, false, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(StayAwakeTest, theInhibitionFollowsTransfersSettingAndPowerWithoutATimer) {
  // Installed before make(), so that a timer started by the manager would show up in
  // pendingTimers() at the end.
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(clock);
  vesk::log::Capture capture;
  make();
  EXPECT_TRUE(inhibitor->calls.isEmpty());

  transfers.running = true;
  transferChanged();
  transferChanged();
  EXPECT_EQ(inhibitor->calls, QStringList{QStringLiteral("inhibit:Files are being transferred")})
      << "taken once";
  // Each of these four calls flips the decision: release, inhibit, release, inhibit. With the
  // first inhibit and the last release that makes six entries.
  power->setOnBattery(true);
  power->setOnBattery(false);
  PelorinStayAwakeManager::setStayAwake(false);
  PelorinStayAwakeManager::setStayAwake(true);
  transfers.running = false;
  transferChanged();
  EXPECT_EQ(inhibitor->calls,
            (QStringList{QStringLiteral("inhibit:Files are being transferred"), QStringLiteral("release"),
                         QStringLiteral("inhibit:Files are being transferred"), QStringLiteral("release"),
                         QStringLiteral("inhibit:Files are being transferred"), QStringLiteral("release")}));
  // One log line for each of the six changes, and none for the idle start or the repeated
  // notification.
  EXPECT_EQ(capture.lines("OSX.StayAwakeManager").size(), 6u);
  EXPECT_TRUE(capture.contains("preventing computer sleep"));
  EXPECT_TRUE(capture.contains("allowing computer sleep"));
  EXPECT_EQ(clock->pendingTimers(), 0u) << "nothing polls";
}

}  // namespace
