/*
 * Tests how network flags and the core's reports become connection states and notifications. The
 * plain tests check the flag rules and the status texts without a manager; the fixture tests build
 * a manager over a fake target whose flags the test sets, and record what is posted. Reports enter
 * through setConnectedStatus or a change of the fake, notifications come out once posted events
 * run, and calls to the core go through the operation queue. A test therefore has to run posted
 * events or flush the queue before it reads a result.
 */
#include "StateFixture.h"

#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinReachability.h>

#include <vesk/log_capture.h>
#include <vorn/status.h>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include <test_wait/WaitUntil.h>

using framework_test::NotificationRecorder;
using test_wait::runPostedEvents;
using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

const QString kConnectionStatusChange = QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE);
const QString kTypeChange = QString::fromLatin1(PELORIN_CONNECTION_TYPE_CHANGE);

// A reachability target whose flags the test sets.
class FakeReachability : public PelorinReachability {
 public:
  FakeReachability() : PelorinReachability(false) {}
  // May be empty, which stands for flags that could not be read; the manager counts that as not
  // reachable.
  std::optional<uint32_t> reachabilityFlags() const override { return flags; }
  // Stores the flags before it posts the change, so that a listener who asks for them on hearing
  // of it gets the new value.
  void change(std::optional<uint32_t> to) {
    flags = to;
    postChanged();
  }
  // Starts reachable, so a manager built over a fresh fake begins at ReachableViaLAN and the first
  // visible change has to be a loss.
  std::optional<uint32_t> flags = kReachable;
};

// The cast is unchecked and holds only for entries of the connection status notification. The
// result refers to an object the entry owns, so the callers keep their copy of the entries in a
// local for as long as they read it.
const PelorinConnectionStatus& statusOf(const NotificationRecorder::Entry& entry) {
  return *static_cast<const PelorinConnectionStatus*>(entry.notification.object.get());
}

// Retrying is mentioned only while disconnected, and the error part only when there is a text:
// (false, true, "") ends after "retrying", while (false, false, "gone") goes on with ", error:
// gone".
TEST(ConnectionStatusTest, describesTheThreeShapes) {
  EXPECT_EQ(PelorinConnectionStatus(true, false, "").description(), QStringLiteral("connected"));
  EXPECT_EQ(PelorinConnectionStatus(false, true, "").description(), QStringLiteral("disconnected, retrying"));
  EXPECT_EQ(PelorinConnectionStatus(false, false, "gone").description(),
            QStringLiteral("disconnected, not retrying, error: gone"));
}

TEST(ReachabilityTest, statusRulesOverTheFlags) {
  using R = PelorinReachability;
  EXPECT_EQ(R::internetStatus(0), 0);
  // Reachable alone gives 1. A required connection takes that back to 0 unless it can come up on
  // traffic or on demand, and even the on-demand case falls to 0 again once intervention is
  // required.
  EXPECT_EQ(R::internetStatus(R::kReachable), 1);
  EXPECT_EQ(R::internetStatus(R::kReachable | R::kConnectionRequired), 0);
  EXPECT_EQ(R::internetStatus(R::kReachable | R::kConnectionRequired | R::kConnectionOnTraffic), 1);
  EXPECT_EQ(R::internetStatus(R::kReachable | R::kConnectionRequired | R::kConnectionOnDemand), 1);
  EXPECT_EQ(R::internetStatus(R::kReachable | R::kConnectionRequired | R::kConnectionOnDemand |
                              R::kInterventionRequired),
            0);
  // For the local link being reachable is not enough: the target must be direct as well.
  EXPECT_EQ(R::localLinkStatus(R::kReachable), 0);
  EXPECT_EQ(R::localLinkStatus(R::kReachable | R::kIsDirect), 1);
  // Only 1 means the LAN. Zero and the values outside the pair, negative ones included, fall back
  // to NotReachable, whereas statusString keeps an unknown number such as 9 apart as "Unknown".
  for (int64_t value : {0, 2, -1, 7})
    EXPECT_EQ(PelorinConnectionManager::networkStatusFromApple(value), NotReachable);
  EXPECT_EQ(PelorinConnectionManager::networkStatusFromApple(1), ReachableViaLAN);
  EXPECT_EQ(PelorinConnectionManager::statusString(0), QStringLiteral("NotReachable"));
  EXPECT_EQ(PelorinConnectionManager::statusString(1), QStringLiteral("ReachableViaLAN"));
  EXPECT_EQ(PelorinConnectionManager::statusString(9), QStringLiteral("Unknown"));
  // The system's levels: a default route (online, site, unknown) is reachable, the local link
  // alone or no network is not.
  const std::vector<std::pair<int, int64_t>> levels = {{0, 1}, {1, 0}, {2, 0}, {3, 1}, {4, 1}};
  // Each level is read for both kinds of target. Level 2 tells them apart: the internet gives 0
  // but the local link 1. Level 1 gives 0 for both, and level 0 gives 1 for both, so not knowing
  // counts as reachable.
  for (const auto& [level, expected] : levels) {
    EXPECT_EQ(R::internetStatus(*R::flagsFromSystemReachability(level, false)), expected) << level;
    EXPECT_EQ(R::localLinkStatus(*R::flagsFromSystemReachability(level, true)), level == 1 ? 0 : 1) << level;
  }
  // Level 5 lies past the table and yields no flags at all, so a caller has to check the optional
  // before using it; the loop above may skip that because its levels all have flags.
  EXPECT_FALSE(R::flagsFromSystemReachability(5, false));
  // Without the system's network information the machine counts as online.
  EXPECT_EQ(PelorinReachability::reachabilityForInternetConnection()->currentReachabilityStatus(), 1);
}

class ConnectionManagerTest : public framework_test::StateFixture {
 protected:
  // Gives each test a manager of its own, apart from the shared one, built after the base set-up.
  // TearDown goes the other way round and lets go of it before the base is taken down.
  void SetUp() override {
    StateFixture::SetUp();
    reachability_ = std::make_shared<FakeReachability>();
    connection_ = PelorinConnectionManager::create(reachability_);
  }
  void TearDown() override {
    connection_.reset();
    StateFixture::TearDown();
  }

  std::shared_ptr<FakeReachability> reachability_;
  std::shared_ptr<PelorinConnectionManager> connection_;
};

// Five reports make three notifications. A report is compared by the pair of connected and still
// trying, so the second, with only a new text, and the fourth, an exact repeat, are dropped.
TEST_F(ConnectionManagerTest, onlyChangesOfThePairAreAnnouncedAndGivingUpIsLogged) {
  NotificationRecorder recorder({kConnectionStatusChange});
  vesk::log::Capture capture;
  connection_->setConnectedStatus(false, true, "first");
  connection_->setConnectedStatus(false, true, "only the text differs");
  connection_->setConnectedStatus(true, false, "");
  connection_->setConnectedStatus(true, false, "");
  EXPECT_TRUE(connection_->was_logged_in());
  // Neither connected nor trying after a login is the case of being kicked out, and the only one
  // of the five reports that writes a log line.
  connection_->setConnectedStatus(false, false, "kicked");
  EXPECT_TRUE(recorder.entries().empty());  // delivered on the main queue, later
  runPostedEvents();
  const auto entries = recorder.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(statusOf(entries[0]).description(), QStringLiteral("disconnected, retrying, error: first"));
  EXPECT_EQ(statusOf(entries[1]).description(), QStringLiteral("connected"));
  EXPECT_EQ(statusOf(entries[2]).description(), QStringLiteral("disconnected, not retrying, error: kicked"));
  for (const auto& entry : entries) EXPECT_TRUE(entry.on_main);
  const auto lines = capture.lines("Vorn-Kit.ConnectionManager");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, connection_->description().toStdString() + ": sending kicked out notification");
  EXPECT_EQ(lines[0].type, vesk::log::Type::info);
  // Losing the connection does not reset was_logged_in; the clear in the next test does.
  EXPECT_TRUE(connection_->was_logged_in());
  EXPECT_FALSE(connection_->connected());
}

TEST_F(ConnectionManagerTest, theModelClearResetsTheFlags) {
  connection_->setConnectedStatus(true, false, "");
  platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(PELORIN_CLEAR_MODEL_NOTIFICATION));
  // Read straight after the post, with no events run between: the manager handles the clear while
  // it is being posted.
  EXPECT_FALSE(connection_->connected());
  EXPECT_FALSE(connection_->still_trying());
  EXPECT_FALSE(connection_->was_logged_in());
  // After a clear, the same report is news again.
  runPostedEvents();
  // Created after the posted events have run, so that the notification of the first report is not
  // counted with the second.
  NotificationRecorder recorder({kConnectionStatusChange});
  connection_->setConnectedStatus(true, false, "");
  runPostedEvents();
  EXPECT_EQ(recorder.count(kConnectionStatusChange), 1);
}

TEST_F(ConnectionManagerTest, simultaneousReportsGiveOneNotification) {
  NotificationRecorder recorder({kConnectionStatusChange});
  std::vector<std::thread> threads;
  // All four threads report the same pair. Comparing with the stored pair and replacing it must be
  // one step; if two threads could compare before either stored, both would post and the count
  // would pass 1.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([this] { connection_->setConnectedStatus(true, false, ""); });
  for (auto& thread : threads) thread.join();
  runPostedEvents();
  EXPECT_EQ(recorder.count(kConnectionStatusChange), 1);
}

TEST_F(ConnectionManagerTest, networkChangesAreAnnouncedAndToldToTheCore) {
  // The first status is taken at start and told to nobody: a failure armed for the core's next
  // network call is still waiting afterwards.
  connection_.reset();
  // The armed failure works as a probe: the next vorn_internet_connection uses it up, whoever
  // calls. If the test's own call still meets it, nobody called before; if the test gets success,
  // somebody did.
  vorn::testing::fail_next(core(), "vorn_internet_connection", vorn::status::service_unavailable);
  connection_ = PelorinConnectionManager::create(reachability_);
  // Lets anything queued by the creation run first, or an unwanted call could still come after the
  // check.
  flushQueue();
  EXPECT_EQ(connection_->network_status(), ReachableViaLAN);
  EXPECT_EQ(vorn_internet_connection(core(), true), vorn::status::service_unavailable);

  vorn::testing::fail_next(core(), "vorn_internet_connection", vorn::status::service_unavailable);
  NotificationRecorder recorder({kTypeChange});
  // Five changes of the flags make two changes of the status, 1 to 0 at the second and 0 to 1 at
  // the last. The two between them leave it at 0, and it is the status that is compared, not the
  // flags.
  reachability_->change(PelorinReachability::kReachable);  // no change
  reachability_->change(0u);
  reachability_->change(std::nullopt);  // unreadable flags: not reachable either
  reachability_->change(PelorinReachability::kReachable | PelorinReachability::kConnectionRequired);
  reachability_->change(PelorinReachability::kReachable);
  runPostedEvents();
  const auto entries = recorder.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].notification.userInfo.value(QStringLiteral("connection_type")).toULongLong(), 0u);
  EXPECT_EQ(entries[1].notification.userInfo.value(QStringLiteral("connection_type")).toULongLong(), 1u);
  EXPECT_EQ(entries[0].notification.sender(), connection_.get());
  EXPECT_TRUE(entries[0].on_main);
  EXPECT_EQ(connection_->network_status(), ReachableViaLAN);
  // Nobody is signed in: the core is told all the same, through the queue, so the first change's
  // call met the armed failure.
  flushQueue();
  EXPECT_EQ(vorn_internet_connection(core(), true), vorn::status::success);
}

// A target whose system information loads later, as the program's does once its icon shows.
class LateReachability : public FakeReachability {
 public:
  // Holds the callback back instead of running it, so the manager starts with the flags as they
  // stand and takes its second look when the test calls load.
  void whenLoaded(std::function<void()> ready) override { waiting.push_back(std::move(ready)); }
  void load() {
    // The list is emptied before the first call, so each callback runs once, and one that
    // registers another adds to the new list without disturbing the loop.
    for (auto& ready : std::exchange(waiting, {})) ready();
  }
  std::vector<std::function<void()>> waiting;
};

TEST_F(ConnectionManagerTest, aStatusThatLoadsLaterIsTakenAgainSilentlyAndThenFollowed) {
  connection_.reset();
  auto late = std::make_shared<LateReachability>();
  connection_ = PelorinConnectionManager::create(late);
  EXPECT_EQ(connection_->network_status(), ReachableViaLAN);

  // The machine turns out to be offline: taken as the first status, told to nobody.
  vorn::testing::fail_next(core(), "vorn_internet_connection", vorn::status::service_unavailable);
  NotificationRecorder recorder({kTypeChange});
  // Set directly and not through change, which would post: what follows then comes from load
  // alone.
  late->flags = 0u;
  late->load();
  runPostedEvents();
  flushQueue();
  EXPECT_EQ(connection_->network_status(), NotReachable);
  EXPECT_EQ(recorder.count(kTypeChange), 0);
  // The failure is still armed, so the silent second look did not call the core. This call uses it
  // up, and the change below does not meet it.
  EXPECT_EQ(vorn_internet_connection(core(), false), vorn::status::service_unavailable);

  // From then on a change is a change.
  late->change(PelorinReachability::kReachable);
  runPostedEvents();
  EXPECT_EQ(recorder.count(kTypeChange), 1);
  EXPECT_EQ(connection_->network_status(), ReachableViaLAN);
}

// The shared manager hears the core; the core hears of the network from a manager's changes.
TEST_F(ConnectionManagerTest, theCoreFollowsTheNetworkAndReportsItsConnection) {
  const QString email = addUser(QStringLiteral("cora"));
  NotificationRecorder recorder({kConnectionStatusChange});
  ASSERT_EQ(login(email), 1);
  tick();  // the core's own report of the sign-in's connection is no news
  EXPECT_EQ(recorder.count(kConnectionStatusChange), 1);

  // The change takes the long way round: the fixture's manager tells the core, the core reports
  // the new state when it is polled, and the shared manager posts it. The tick between the two
  // changes lets the loss be reported before the network returns.
  reachability_->change(0u);
  tick();
  reachability_->change(PelorinReachability::kReachable);
  tick();
  tick();
  const auto entries = recorder.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(statusOf(entries[0]).description(), QStringLiteral("connected"));
  EXPECT_EQ(statusOf(entries[1]).description(),
            QStringLiteral("disconnected, retrying, error: the network is unreachable"));
  EXPECT_EQ(statusOf(entries[2]).description(), QStringLiteral("connected"));
  EXPECT_TRUE(PelorinConnectionManager::sharedInstance()->connected());

  std::atomic<bool> signed_out{false};
  manager()->logoutWithCompletionBlock([&](const PelorinStateResult&) { signed_out = true; });
  EXPECT_TRUE(waitUntil([&] { return signed_out.load(); }, 20s, "the sign-out answers"));
  runPostedEvents();
  // Signing out resets the shared manager fully, unlike a lost connection, which leaves
  // was_logged_in set.
  EXPECT_FALSE(PelorinConnectionManager::sharedInstance()->connected());
  EXPECT_FALSE(PelorinConnectionManager::sharedInstance()->was_logged_in());
}

}  // namespace
