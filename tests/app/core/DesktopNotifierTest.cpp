/*
 * Checks when the notifier shows, replaces, reminds, removes and stays silent, without a desktop:
 * a recording centre keeps what would be shown and a manual clock moves the timers. Tests change
 * the model, post an event with the transfer's id, and then read the centre. Its deliveries list
 * grows with each notice sent, while delivered() holds those still on show, so the first proves
 * silence and the second proves replacement or removal. Answers travel the other way, from the
 * centre through the notifier to the recording delegate and the model's metrics.
 */
#include "NotifierTestSupport.h"

#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinMetricsManager.h>
#include <PelorinApp/PelorinSoundsManager.h>
#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinNotifications.h>
#include <platform/MainThread.h>
#include <platform/ManualClock.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/RecordingNotificationCenter.h>
#include <vesk/log_capture.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A notifier on a recording centre and a manual clock, over a model the test holds.
class NotifierTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  // Installed before the notifier is made and removed after it is destroyed, by the order of these
  // members, so the reminders start and end on the manual clock.
  platform::ScopedClock scoped{clock};
  std::shared_ptr<platform::RecordingNotificationCenter> center =
      std::make_shared<platform::RecordingNotificationCenter>();
  NotifierModel model;
  RecordingNotifierDelegate delegate;
  std::unique_ptr<PelorinDesktopNotifier> notifier;

  void SetUp() override {
    notifier = std::make_unique<PelorinDesktopNotifier>(model.services(center));
    notifier->setDelegate(&delegate);
  }

  // The event carries the id alone, so the model must be brought up to date before the call.
  static void post(const char* name, uint32_t id) {
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(name), {}, {{QStringLiteral("id"), QVariant::fromValue<uint>(id)}});
  }
  // The notices now shown for a transfer.
  int shownFor(uint32_t id) const {
    int n = 0;
    for (const auto& [notice, info] : center->delivered()) {
      // A notice without this key reads as 0, so notices about links or the account are not
      // counted for a real transfer.
      n += info.value(QStringLiteral("transaction_id")).toUInt() == id ? 1 : 0;
    }
    return n;
  }
};

TEST_F(NotifierTest, anIncomingTransferHasOneNoticeWithButtonsAndItsReminders) {
  model.incoming(7);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 7);
  notifier->checkPendingTransactions();  // the same transfer again, from a sign-in
  ASSERT_EQ(center->deliveries.size(), 1) << "a sign-in does not announce it again";
  // The 600 second and 60 day reminders below bring new deliveries, so what is read through this
  // reference is checked before the clock moves.
  const auto& n = center->last();
  EXPECT_EQ(n.title, QStringLiteral("Incoming!"));
  EXPECT_EQ(n.sound_file, QStringLiteral("/sounds/sound_incoming.wav"));
  ASSERT_EQ(n.actions.size(), 2);
  EXPECT_EQ(n.actions.at(0).key, QStringLiteral("accept"));
  EXPECT_EQ(n.actions.at(0).label, QStringLiteral("Accept"));
  EXPECT_EQ(n.actions.at(1).key, QStringLiteral("snooze"));
  EXPECT_EQ(n.actions.at(1).label, QStringLiteral("Snooze"));
  // Two timers, started once: the 600 s one and the repeating 60-day one.
  EXPECT_EQ(clock->pendingTimers(), 2u);
  EXPECT_EQ(notifier->reminders(), QList<uint32_t>{7});

  clock->advance(600s);
  EXPECT_EQ(center->deliveries.size(), 2) << "reminded after ten minutes";
  EXPECT_EQ(shownFor(7), 1) << "the reminder takes the first notice's place";
  EXPECT_EQ(center->deliveries.at(1).replaces, center->deliveries.at(0).id);
  // Together with the 600 seconds already passed this lands exactly 60 days after the start, when
  // the repeating timer first fires. The next 60 days bring its second turn: deliveries go 1, 2,
  // 3, 4.
  clock->advance(std::chrono::hours(24 * 60) - 600s);
  EXPECT_EQ(center->deliveries.size(), 3) << "and again after 60 days";
  clock->advance(std::chrono::hours(24 * 60));
  EXPECT_EQ(center->deliveries.size(), 4);
}

// Seven transfers waiting over several sign-ins and a restart: each is announced once, and a
// transfer received before the restart is not announced as received again after it.
TEST_F(NotifierTest, eachTransferAndStatusIsAnnouncedOnceAcrossSignInsAndRestarts) {
  for (uint32_t id = 1; id <= 7; ++id) {
    model.incoming(id);
    post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, id);
  }
  model.incoming(8);
  model.setStatus(8, PelorinTransactionStatusFinished);
  post(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 8);
  // Seven waiting transfers and one finished one make eight notices.
  ASSERT_EQ(center->deliveries.size(), 8);
  EXPECT_EQ(center->last().title, QStringLiteral("Received!"));
  // With no notice left on show, the silence that follows can't come from finding one still there.
  // It has to come from remembering what was announced.
  center->removeAll();  // the desktop let them go
  notifier->checkPendingTransactions();
  notifier->checkPendingTransactions();
  EXPECT_EQ(center->deliveries.size(), 8) << "sign-ins announce nothing already announced";

  // The program starts again: the model comes back and is announced to the new notifier.
  notifier.reset();
  // The new notifier gets the same model and centre, so whatever keeps it silent must have
  // outlived the first one.
  notifier = std::make_unique<PelorinDesktopNotifier>(model.services(center));
  for (uint32_t id = 1; id <= 8; ++id) post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, id);
  notifier->checkPendingTransactions();
  EXPECT_EQ(center->deliveries.size(), 8) << "nothing is announced twice after a restart";
  // Reminders are timers and ended with the first notifier, so the new one must start them again
  // without a notice. Transfer 8 is finished and gets none.
  EXPECT_EQ(notifier->reminders().size(), 7) << "the waiting transfers are still reminded of";

  // What is new still is.
  model.setStatus(3, PelorinTransactionStatusFinished);
  post(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 3);
  model.incoming(9);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 9);
  // The eight from before plus one for transfer 3's new status and one for the new transfer 9.
  // Index 8 is therefore transfer 3's.
  ASSERT_EQ(center->deliveries.size(), 10);
  EXPECT_EQ(center->deliveries.at(8).notification.title, QStringLiteral("Received!"));
  EXPECT_EQ(center->last().title, QStringLiteral("Incoming!"));
}

TEST_F(NotifierTest, aTransferLeavingTheWaitStopsItsRemindersAtOnce) {
  model.incoming(7);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 7);
  model.setStatus(7, PelorinTransactionStatusTransferring);
  post(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 7);
  EXPECT_TRUE(notifier->reminders().isEmpty());
  // The repeating timer is cancelled at once. The single one stays and has to look at the transfer
  // when it fires.
  EXPECT_EQ(clock->pendingTimers(), 1u) << "only the ten-minute timer is left";
  clock->advance(600s);
  EXPECT_EQ(center->deliveries.size(), 1) << "it fires once and shows nothing";
  EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(NotifierTest, aReminderForATransferGoneFromTheModelShowsNothing) {
  model.incoming(7);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 7);
  // No event is posted here, so the notifier learns of it only when the ten-minute reminder looks
  // the transfer up. That must also end the repeating timer, or it would run on for a transfer
  // nobody has.
  model.transfers.clear();  // the model was dropped (a stale reminder)
  clock->advance(600s);
  EXPECT_EQ(center->deliveries.size(), 1);
  EXPECT_TRUE(notifier->reminders().isEmpty());
  EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(NotifierTest, aNotifierGoneWithRemindersPendingLeavesNoneBehind) {
  model.incoming(7);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 7);
  ASSERT_EQ(clock->pendingTimers(), 2u);
  notifier.reset();
  EXPECT_EQ(clock->pendingTimers(), 0u) << "both reminders go with the notifier";
  // Past both the ten-minute and the 60-day reminder, so either would have shown itself by now.
  clock->advance(std::chrono::hours(24 * 61));
  EXPECT_EQ(center->deliveries.size(), 1);
}

TEST_F(NotifierTest, aTransferOfAnotherDeviceRemovesItsNoticesAndShowsNothing) {
  model.incoming(7);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 7);
  // Set before the event is posted, because the notifier judges by the facts it finds at that
  // moment.
  model.transfers[7].to_device = false;  // accepted on another device of the user's
  model.setStatus(7, PelorinTransactionStatusTransferring);
  post(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 7);
  // Nothing on show, yet still one delivery in all: the notice was removed and not replaced by
  // another.
  EXPECT_EQ(shownFor(7), 0);
  EXPECT_EQ(center->deliveries.size(), 1);
}

TEST_F(NotifierTest, withSoundsOffNoNoticeHasASound) {
  model.sounds = false;
  model.incoming(7);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 7);
  PelorinLinkTransactionFacts link;
  link.id_ = 3;
  link.from_device = true;
  // The link notice and the incoming one both ask for a sound by themselves, so an empty sound
  // file shows that the setting was applied to each.
  notifier->desktopNotificationForNewLink(link);
  ASSERT_EQ(center->deliveries.size(), 2);
  for (const auto& d : center->deliveries) {
    EXPECT_TRUE(d.notification.sound_file.isEmpty()) << qPrintable(d.notification.title);
  }
}

// The notifier asks the sounds manager, whatever the preference file says meanwhile.
TEST(NotifierSoundsTest, theSoundsSettingIsTheSoundsManagers) {
  QTemporaryDir dir;
  auto prefs = std::make_shared<PAUserPrefs>(dir.filePath(QStringLiteral("p.plist")));
  // The shared manager is set before the services are asked, since the answer is expected to come
  // from it.
  PelorinSoundsManager::setSharedInstance(std::make_shared<PelorinSoundsManager>(prefs));
  const PelorinDesktopNotifier::Services services = PelorinDesktopNotifier::defaultServices();
  EXPECT_TRUE(services.sounds_enabled());
  PelorinSoundsManager::setSoundsEnabled(false);
  // Written straight to the preferences, past the manager, so the two now disagree: the file says
  // on, the manager off. The service must answer with the manager's.
  prefs->setPref(true, PAPrefKeys::sounds_enabled);
  EXPECT_FALSE(services.sounds_enabled());
  PelorinSoundsManager::setSoundsEnabled(true);
  EXPECT_TRUE(services.sounds_enabled());
  // The shared instance belongs to the whole process, so it is cleared to keep it out of later
  // tests.
  PelorinSoundsManager::setSharedInstance(nullptr);
}

// One activation and what must come of it. Calls and metrics are compared as lists, so order and
// number count, and empty lists mean the activation is ignored.
struct ActivationCase {
  const char* name;
  QVariantMap user_info;
  const char* action;
  QStringList calls;
  QList<int32_t> metrics;
};

void PrintTo(const ActivationCase& c, std::ostream* out) { *out << c.name; }

// NotifierTest is already a Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class Activations : public NotifierTest, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(Activations, reachTheDelegateOnlyAsTheyShould) {
  const ActivationCase& c = GetParam();
  // The user information is passed in directly, without a notice delivered first, so the outcome
  // depends on that information and the action key alone.
  center->activateForeign(c.user_info, QString::fromLatin1(c.action));
  EXPECT_EQ(delegate.calls, c.calls);
  EXPECT_EQ(model.metrics, c.metrics);
}

// Defaults to this process's pid; a null key leaves the pid as the only entry.
QVariantMap userInfo(const char* key, uint id, int pid = int(getpid())) {
  QVariantMap m{{QStringLiteral("pid"), pid}};
  if (key) {
    m.insert(QString::fromLatin1(key), id);
  }
  return m;
}

// Each ignored row differs from an accepted one in one point. The key must match exactly, so
// "accept-all" does nothing. An id of 0 names no transfer or link. A pid one higher than ours
// stands for a notice of another run, and its Accept is dropped although the id looks right. A pid
// with neither id counts as a click on the update notice, while an empty map has no pid to match
// and is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, Activations,
    ::testing::Values(
        ActivationCase{"transferClicked",
                       userInfo("transaction_id", 7),
                       "default",
                       {QStringLiteral("click transaction 7")},
                       {13}},
        ActivationCase{"transferAccepted",
                       userInfo("transaction_id", 7),
                       "accept",
                       {QStringLiteral("accept 7")},
                       {14, 13}},
        ActivationCase{"snoozeNeverAccepts", userInfo("transaction_id", 7), "snooze", {}, {}},
        ActivationCase{"unknownKeyNeverAccepts", userInfo("transaction_id", 7), "accept-all", {}, {}},
        ActivationCase{"transferZero", userInfo("transaction_id", 0), "accept", {}, {}},
        ActivationCase{"earlierRun", userInfo("transaction_id", 7, int(getpid()) + 1), "accept", {}, {}},
        ActivationCase{
            "linkClicked", userInfo("link_id", 3), "default", {QStringLiteral("click link 3")}, {13}},
        ActivationCase{"linkZero", userInfo("link_id", 0), "default", {}, {}},
        ActivationCase{
            "pidOnlyClicked", userInfo(nullptr, 0), "default", {QStringLiteral("click updated")}, {13}},
        ActivationCase{"noUserInformation", QVariantMap{}, "default", {}, {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(NotifierTest, acceptFromADeliveredNoticeReachesTheDelegateOnce) {
  model.incoming(7);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 7);
  // The centre's number for the notice, not the transfer's id 7; activate() works on the former.
  const uint32_t shown = center->deliveries.last().id;
  center->activate(shown, QStringLiteral("accept"));
  center->activate(shown, QStringLiteral("accept"));  // a server repeating itself: the notice is gone
  EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("accept 7")});
}

TEST_F(NotifierTest, theFirstConnectionAnnouncesWaitingTransfersOnce) {
  model.incoming(7);
  model.incoming(8);
  // Only transfer 7 is still waiting, so the connection may announce one notice and not two.
  model.setStatus(8, PelorinTransactionStatusFinished);
  auto& centre = platform::NotificationCenter::defaultCenter();
  const auto offline = std::make_shared<PelorinConnectionStatus>(false, true, QString());
  const auto online = std::make_shared<PelorinConnectionStatus>(true, false, QString());
  // The status object itself is posted here, not an id in the user information as with transfers.
  // Being offline must not use up the one announcement, which is still to come with the first
  // online status.
  centre.post(QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE), offline);
  EXPECT_TRUE(center->deliveries.isEmpty());
  centre.post(QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE), online);
  centre.post(QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE), online);
  ASSERT_EQ(center->deliveries.size(), 1);
  EXPECT_EQ(center->last().title, QStringLiteral("Incoming!"));
}

TEST_F(NotifierTest, linkAndAccountNoticesAreLogged) {
  // Must exist before the notices are asked for, as it is searched for their log lines at the end.
  vesk::log::Capture capture;
  const PelorinLinkTransactionFacts link{3,
                                         QStringLiteral("l3"),
                                         PelorinTransactionStatusTransferring,
                                         QStringLiteral("transferring"),
                                         true,
                                         false,
                                         QStringLiteral("a.txt")};
  // A link's reports bring no notice of their own: whoever copies it asks for one.
  post(PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION, 3);
  notifier->desktopNotificationForNewLink(link);
  post(PELORIN_LINK_TRANSACTION_FAILED_NOTIFICATION, 3);
  notifier->desktopNotificationForLinkCopied(link);
  notifier->desktopNotificationForContactJoined(QStringLiteral("Dee Fox"), QStringLiteral("dee@example.com"));
  notifier->accountPlanChangedTo(QStringLiteral("Plus Plan"));
  QStringList titles;
  for (const auto& d : center->deliveries) {
    titles << d.notification.title;
  }
  // Six steps but five titles: the link's status report at the start adds none. The list also
  // fixes their order.
  EXPECT_EQ(titles, (QStringList{QStringLiteral("Link copied!"), QStringLiteral("Link Failed!"),
                                 QStringLiteral("Got Link!"), QStringLiteral("Dee Fox joined!"),
                                 QStringLiteral("Account plan changed!")}));
  // Each expected line starts with this notifier's own description, so a line logged under another
  // name doesn't match.
  const std::string self = notifier->description().toStdString();
  EXPECT_TRUE(capture.contains(self + ": show desktop notification for link (l3) with status: transferring"));
  EXPECT_TRUE(capture.contains(self + ": show desktop notification for copy link (l3)"));
  EXPECT_TRUE(capture.contains(self + ": show desktop notification for contact joined: Dee Fox"));
}

// An action the core refused is told where the user is, the panel open or not: the transfer's
// one notice says what failed and what to do, a link's names no file.
TEST_F(NotifierTest, aRefusedActionIsToldInTheTransfersNoticeWithWhatToDo) {
  struct Case {
    const char* notification;
    const char* action;
    int32_t result;
    QString title;
    QString text;
  };
  // The action selects the title and the result code the text. The word shown may differ from the
  // key: "reject" reads "Unable to decline". Code -77 has no sentence of its own here, so the
  // general one is expected, with the number in it. Texts about the transfer begin with its file
  // name, the link's does not.
  const std::vector<Case> cases = {
      {PELORIN_PEER_TRANSACTION_ACTION_FAILED_NOTIFICATION, "accept", -6, QStringLiteral("Unable to accept"),
       QStringLiteral(
           "a.txt: Pelorin cannot save files in your download folder. Choose another folder in the "
           "settings, then try again.")},
      {PELORIN_PEER_TRANSACTION_ACTION_FAILED_NOTIFICATION, "pause", -14, QStringLiteral("Unable to pause"),
       QStringLiteral("a.txt: The service cannot be reached. Try again once Pelorin is back online.")},
      {PELORIN_PEER_TRANSACTION_ACTION_FAILED_NOTIFICATION, "cancel", -5, QStringLiteral("Unable to cancel"),
       QStringLiteral("a.txt: This transfer has moved on meanwhile.")},
      {PELORIN_PEER_TRANSACTION_ACTION_FAILED_NOTIFICATION, "reject", -101,
       QStringLiteral("Unable to decline"),
       QStringLiteral("a.txt: You are signed out. Sign in, then try again.")},
      {PELORIN_LINK_TRANSACTION_ACTION_FAILED_NOTIFICATION, "delete", -77, QStringLiteral("Unable to delete"),
       QStringLiteral("The service refused it (error -77). Try again later.")},
  };
  // Put in the model without an event, so no "Incoming!" notice comes first and the first delivery
  // is already a refusal.
  model.incoming(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(c.notification), {},
        {{QStringLiteral("id"), QVariant::fromValue<uint>(4)},
         {QString::fromLatin1(PelorinTransactionActionKeys::kAction), QString::fromLatin1(c.action)},
         {QString::fromLatin1(PelorinTransactionActionKeys::kResult), c.result}});
    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(center->deliveries.empty());
    EXPECT_EQ(center->deliveries.back().notification.title, c.title);
    EXPECT_EQ(center->deliveries.back().notification.body, c.text);
  }
  // Four refusals concern the transfer, and each takes the place of the one before. The link's
  // notice is not counted, as shownFor() looks at transaction ids only.
  EXPECT_EQ(shownFor(4), 1) << "the transfer keeps one notice";
}

TEST_F(NotifierTest, anAcceptedNoticeOnlyForTransfersSentFromHere) {
  // A copy of the facts, so the changes below do not reach the model.
  PelorinPeerTransactionFacts t = model.incoming(9);
  notifier->desktopNotificationForTransactionAccepted(t);
  // The transfer is an incoming one at first, and its acceptance is no news to the person who
  // accepted it.
  EXPECT_TRUE(center->deliveries.isEmpty());
  t.from_device = t.sender_is_self = true;
  t.other_user_fullname = QStringLiteral("Bob Roe");
  notifier->desktopNotificationForTransactionAccepted(t);
  ASSERT_EQ(center->deliveries.size(), 1);
  EXPECT_EQ(center->last().body, QStringLiteral("Bob Roe accepted your transfer"));
  // The overload for a shared pointer must take null, as a transfer may be gone by the time its
  // acceptance is told.
  notifier->desktopNotificationForTransactionAccepted(std::shared_ptr<PelorinPeerTransaction>());
  EXPECT_EQ(center->deliveries.size(), 1) << "a transfer that no longer exists shows nothing";
}

}  // namespace
