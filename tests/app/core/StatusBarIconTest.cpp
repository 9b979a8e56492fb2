// The status item over a tray that the test controls: the icon made only once a host exists, the
// image pushed per state and per animation frame at the protocol's rate, the click, and the seven
// framework notifications.

#include "PelorinApp/PelorinStatusBarIcon.h"

#include "StatusItemFakes.h"

#include <platform/MainThread.h>

namespace {

using namespace tray_test;

// The item asks the host once and then waits to be told of a tray. What is set meanwhile is only
// remembered, and nothing reaches the icon before the host appears.
TEST_F(StatusBarIconTest, makesNoIconUntilATrayHostAppearsThenShowsTheStateKeptMeanwhile) {
  make(/*host_present=*/false);
  EXPECT_EQ(item->view(), nullptr);
  EXPECT_EQ(item->frame(), QRect());
  EXPECT_EQ(host->requests, 1);
  item->setConnected(true);
  item->setNumber(4);
  item->setHidden(true);
  EXPECT_TRUE(host->icon->icons.empty());

  // Set before the host appears, because frame() gives the icon's geometry once there is an icon
  // and an empty rectangle until then.
  host->icon->geometry = QRect(1257, 1, 22, 22);
  host->appear();
  ASSERT_NE(item->view(), nullptr);
  // Connection, count and hidden flag were three changes, but the new icon gets one image that
  // already shows their sum.
  EXPECT_EQ(host->icon->icons.size(), 1u);
  // The arguments of lookFor() are open, connected, transferring, the count and the animation
  // frame, in that order.
  EXPECT_TRUE(shows(Look::lookFor(false, true, false, 4, 0)));
  EXPECT_EQ(host->icon->tool_tip, QStringLiteral("Online, send something!"));
  EXPECT_FALSE(host->icon->visible);
  EXPECT_EQ(item->frame(), QRect(1257, 1, 22, 22));
  item->setHidden(false);
  EXPECT_TRUE(host->icon->visible);
}

TEST_F(StatusBarIconTest, startsOfflineAndShowsEachStateOnce) {
  make();
  EXPECT_TRUE(host->icon->visible);
  EXPECT_EQ(host->icon->tool_tip, QStringLiteral("Offline!"));
  EXPECT_TRUE(shows(Look::lookFor(false, false, false, 0, 0)));

  // Each step starts from the state the one before left, so the order matters: every step changes
  // exactly one value and must push exactly one image.
  struct Step {
    std::function<void(PelorinStatusBarIcon&)> change;
    bool open, connected;
    uint64_t number;
    const char* tool_tip;
  } const steps[] = {
      {[](auto& i) { i.setConnected(true); }, false, true, 0, "Online, send something!"},
      // The number alone changes the mode at once.
      {[](auto& i) { i.setNumber(3); }, false, true, 3, "Online, send something!"},
      {[](auto& i) { i.setNumber(99); }, false, true, 99, "Online, send something!"},
      {[](auto& i) { i.setOpen(true); }, true, true, 99, "Online, send something!"},
      {[](auto& i) { i.setOpen(false); }, false, true, 99, "Online, send something!"},
      {[](auto& i) { i.setConnected(false); }, false, false, 99, "Offline!"},
  };
  for (const Step& step : steps) {
    const size_t before = host->icon->icons.size();
    step.change(*item);
    EXPECT_EQ(host->icon->icons.size(), before + 1);
    EXPECT_TRUE(shows(Look::lookFor(step.open, step.connected, false, step.number, 0)));
    EXPECT_EQ(host->icon->tool_tip, QString::fromUtf8(step.tool_tip));
  }
  // Setting what is already shown pushes nothing (each push is a D-Bus round on some trays).
  const size_t before = host->icon->icons.size();
  item->setConnected(false);
  item->setNumber(99);
  item->setOpen(false);
  EXPECT_EQ(host->icon->icons.size(), before);
}

// How one tray protocol animates: the time between two images, and how many of the turn's 18
// frames each image moves on.
struct RateCase {
  platform::TrayProtocol protocol;
  platform::Duration interval;
  int step;
};

class AnimationRate : public StatusBarIconTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(AnimationRate, turnsOnceASecondAtTheProtocolsRateAndStopsWithTheTransfer) {
  const RateCase rate = GetParam();
  make(true, rate.protocol);
  item->setConnected(true);
  item->setTransferring(true);
  EXPECT_TRUE(shows(Look::lookFor(false, true, true, 0, 0)));
  EXPECT_TRUE(host->icon->animating);
  const size_t start = host->icon->icons.size();
  // A full turn takes 18 images at step 1 and 6 at step 3. At step 3 the frames run 3, 6, 9, 12,
  // 15 and then 18 % 18 = 0, back at the start.
  const int ticks = 18 / rate.step;
  for (int tick = 1; tick <= ticks; ++tick) {
    // Stopping one unit short of the interval and then adding that unit pins the image to the
    // exact moment, neither early nor late.
    clock->advance(rate.interval - platform::Duration(1));
    ASSERT_EQ(host->icon->icons.size(), start + tick - 1) << "a frame came early";
    clock->advance(platform::Duration(1));
    ASSERT_EQ(host->icon->icons.size(), start + tick);
    ASSERT_TRUE(shows(Look::lookFor(false, true, true, 0, (tick * rate.step) % 18))) << tick;
  }
  // One turn takes about a second.
  EXPECT_NEAR(static_cast<double>(ticks * rate.interval.count()), 1000.0, 10.0);

  // Unread transfers turn it red without restarting the turn.
  item->setNumber(2);
  // The full turn has just ended at frame 0. The new count pushes an image at that same frame, and
  // the next frame still comes one interval after the last tick.
  EXPECT_TRUE(shows(Look::lookFor(false, true, true, 2, 0)));
  clock->advance(rate.interval);
  EXPECT_TRUE(shows(Look::lookFor(false, true, true, 2, rate.step)));

  item->setTransferring(false);
  EXPECT_TRUE(shows(Look::lookFor(false, true, false, 2, 0)));
  EXPECT_FALSE(host->icon->animating);
  // The timer has to be gone, not just without effect; the five seconds below then confirm that no
  // further image is pushed.
  EXPECT_EQ(clock->pendingTimers(), 0u);
  const size_t after = host->icon->icons.size();
  clock->advance(platform::Duration(5000));
  EXPECT_EQ(host->icon->icons.size(), after);
}

// XEmbed is sent every frame of the turn, StatusNotifierItem every third one, at an interval
// longer to match, so that both turn at the same speed.
INSTANTIATE_TEST_SUITE_P(StatusBarIcon, AnimationRate,
                         ::testing::Values(RateCase{platform::TrayProtocol::XEmbed,
                                                    PelorinStatusBarIcon::kXEmbedFrameInterval, 1},
                                           RateCase{platform::TrayProtocol::StatusNotifierItem,
                                                    PelorinStatusBarIcon::kStatusNotifierFrameInterval, 3}),
                         [](const auto& info) {
                           return std::string(info.param.protocol == platform::TrayProtocol::XEmbed
                                                  ? "XEmbed"
                                                  : "StatusNotifierItem");
                         });

TEST_F(StatusBarIconTest, animationPushesNothingWhileTheOpenOrOfflineLookHidesIt) {
  make();
  item->setConnected(true);
  item->setTransferring(true);
  item->setOpen(true);
  // No new image comes while the open look stands: the tray must not wait for one.
  EXPECT_FALSE(host->icon->animating);
  const size_t before = host->icon->icons.size();
  // Long enough for two full turns, so an image pushed for a frame that the open look hides would
  // show up in the count.
  clock->advance(platform::Duration(2000));
  EXPECT_EQ(host->icon->icons.size(), before);
  EXPECT_TRUE(shows(Look::lookFor(true, true, true, 0, 0)));
  // The turn went on meanwhile, as a running animation keeps its timer.
  item->setOpen(false);
  EXPECT_TRUE(item->look().animated());
  EXPECT_TRUE(host->icon->animating);
}

// Without a host the protocol, and with it the rate, is not known when the transfer starts. After
// the host appears, the shorter XEmbed interval passes with no image. The difference added next
// completes one StatusNotifierItem interval, which brings one image at frame 3.
TEST_F(StatusBarIconTest, animationStartedBeforeTheHostTakesTheRateOfTheProtocolFound) {
  make(false);
  item->setConnected(true);
  item->setTransferring(true);
  host->protocol = platform::TrayProtocol::StatusNotifierItem;
  host->appear();
  const size_t start = host->icon->icons.size();
  clock->advance(PelorinStatusBarIcon::kXEmbedFrameInterval);
  EXPECT_EQ(host->icon->icons.size(), start);
  clock->advance(PelorinStatusBarIcon::kStatusNotifierFrameInterval -
                 PelorinStatusBarIcon::kXEmbedFrameInterval);
  EXPECT_EQ(host->icon->icons.size(), start + 1);
  EXPECT_TRUE(shows(Look::lookFor(false, true, true, 0, 3)));
}

TEST_F(StatusBarIconTest, clickTogglesTheOpenLookBeforeTellingTheDelegate) {
  make();
  item->setConnected(true);
  ASSERT_TRUE(host->icon->click);
  host->icon->click();
  EXPECT_TRUE(item->open());
  EXPECT_TRUE(shows(Look::lookFor(true, true, false, 0, 0)));
  host->icon->click();
  EXPECT_FALSE(item->open());
  EXPECT_TRUE(shows(Look::lookFor(false, true, false, 0, 0)));
  EXPECT_EQ(delegate.clicks, (std::vector<PelorinStatusBarIcon*>{item.get(), item.get()}));
  // The delegate noted the open state at the time of each call. True and then false shows that the
  // item had already toggled when it told the delegate.
  EXPECT_EQ(delegate.open_when_told, (std::vector<bool>{true, false}));
}

TEST_F(StatusBarIconTest, connectionReportsSetTheLookAndRefreshTheCountASecondLater) {
  make();
  transfers->receivable = 3;
  transfers->running = true;
  // The arguments are connected and still trying. The look follows the report at once, while the
  // count and the transfer state are read from the managers only after the refresh delay.
  postConnection(true, false);
  EXPECT_TRUE(item->connected());
  EXPECT_EQ(host->icon->tool_tip, QStringLiteral("Online, send something!"));
  EXPECT_EQ(item->number(), 0u);
  clock->advance(PelorinStatusBarIcon::kStatusRefreshDelay - platform::Duration(1));
  EXPECT_EQ(item->number(), 0u);
  clock->advance(platform::Duration(1));
  // The refresh takes both values: the count from the 3 receivable transfers, and the animation
  // from the running flag.
  EXPECT_EQ(item->number(), 3u);
  EXPECT_TRUE(item->transferring());
  EXPECT_TRUE(shows(Look::lookFor(false, true, true, 3, 0)));

  // Lost while the framework retries: the count stays.
  postConnection(false, true);
  EXPECT_FALSE(item->connected());
  EXPECT_EQ(host->icon->tool_tip, QStringLiteral("Offline!"));
  EXPECT_EQ(item->number(), 3u);
  // Lost for good: no count.
  postConnection(false, false);
  EXPECT_EQ(item->number(), 0u);
}

struct TransferCase {
  const char* what;
  const char* notification;
  std::optional<int32_t> status;  // of the transfer named; nothing: unknown
  bool running;                   // the managers' running flags
  bool transferring;              // expected
  bool reads_count;               // peer notifications refresh the count
};

class TransferNotifications : public StatusBarIconTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferNotifications, setCountAndAnimationFromTheManagers) {
  const TransferCase& c = GetParam();
  make();
  item->setConnected(true);
  transfers->receivable = 5;
  transfers->running = c.running;
  // The notification's name decides which manager knows transfer 42. When the case has no status,
  // the id is entered in neither map, so a lookup finds nothing.
  const bool link = QByteArray(c.notification).contains("LINK");
  if (c.status) (link ? transfers->links : transfers->peers)[42] = *c.status;
  // Start from the opposite animation state, so that the handler must change it.
  item->setTransferring(!c.transferring);
  postTransfer(c.notification, 42);
  EXPECT_EQ(item->transferring(), c.transferring);
  // Peer notifications read the 5 receivable transfers; link notifications leave the count at its
  // initial 0.
  EXPECT_EQ(item->number(), c.reads_count ? 5u : 0u);
}

// A status notification with status 5 means transferring even while no manager reports a running
// transfer. In the other cases the result equals the running flag, also for a deleted link whose
// status still reads 5.
INSTANTIATE_TEST_SUITE_P(
    StatusBarIcon, TransferNotifications,
    ::testing::Values(
        TransferCase{"peer_transferring_before_the_managers_know",
                     PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 5, false, true, true},
        TransferCase{"peer_other_status_asks_the_managers", PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 7,
                     false, false, true},
        TransferCase{"peer_other_status_while_others_run", PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 2,
                     true, true, true},
        TransferCase{"new_peer_unknown_counts_as_not_transferring", PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION,
                     std::nullopt, false, false, true},
        TransferCase{"link_transferring", PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION, 5, false, true,
                     false},
        TransferCase{"new_link_finished", PELORIN_NEW_LINK_TRANSACTION_NOTIFICATION, 7, false, false, false},
        TransferCase{"link_unknown_while_others_run", PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION,
                     std::nullopt, true, true, false},
        TransferCase{"link_deleted_asks_the_managers", PELORIN_LINK_TRANSACTION_DELETED_NOTIFICATION, 5,
                     false, false, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(StatusBarIconTest, aHostAppearingAfterTheItemIsGoneMakesNothing) {
  make(false);
  // The host outlives the item and has an unanswered request from it. Destroying the item must
  // withdraw that request, or appear() would call into an object that is gone.
  item.reset();
  host->appear();
  EXPECT_TRUE(host->icon->icons.empty());
}

}  // namespace
