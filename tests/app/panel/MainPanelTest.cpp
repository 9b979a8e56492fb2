/*
 * Drives the whole main panel: the people and links lists, the switch between them, the send
 * button, the gear menu, the quota bar and, at the end, the offline page. Changes are put into the
 * model or the account manager first and then announced by a notification, because the page looks
 * the data up when the notification arrives. User actions go through mouse clicks or the page's
 * own handlers. Requests to the delegate wait for an animation and a posted event, so the tests
 * advance the clock and then run the posted events before they check the calls.
 */
#include "MainPanelSupport.h"
#include "PanelPixels.h"

#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PANoConnectionViewProtocol.h"
#include "PelorinApp/PAServiceWebHost.h"
#include "PelorinApp/PelorinTooltipViewController.h"
#include "PelorinPanel/PANoConnectionViewController.h"
#include "PelorinPanel/PelorinMainCounterView.h"

#include <Vorn/PelorinAccountManager.h>
#include <Vorn/PelorinAccountUsageQuota.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateResult.h>

#include <platform/NotificationCenter.h>

#include <QAction>
#include <QMenu>
#include <QTest>

namespace {

using panel_test::MainPanelFixture;
using test_wait::runPostedEvents;

// The notification carries only an id and a status, no object. The receiver has to look the id up
// itself, and it may find nothing.
void post(const char* name, uint32_t id, int status = 0) {
  platform::NotificationCenter::defaultCenter().post(
      QString::fromLatin1(name), nullptr,
      QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("status"), status}});
}

// Takes the transfer quota first and the link quota second, while accountUpdated expects them the
// other way round. Null means that no quota is known.
void setQuotas(std::shared_ptr<PelorinAccountUsageQuota> self,
               std::shared_ptr<PelorinAccountUsageQuota> link) {
  PelorinAccountManager::sharedInstance()->accountUpdated(PelorinAccountPlanUnknown, {}, {}, std::move(link),
                                                          nullptr, std::move(self), 0);
}

class MainPanel : public MainPanelFixture {
 protected:
  void TearDown() override {
    // The account manager is a shared instance that outlives the test, so quotas left in it would
    // show a bar in the next one.
    setQuotas(nullptr, nullptr);
    MainPanelFixture::TearDown();
  }
};

TEST_F(MainPanel, startsInTheAskedModeWithTheHeaderCountersAndTheSendButton) {
  model.user(10, QStringLiteral("Ann"));
  model.transfer(1, 10, PelorinTransactionStatusWaitingAccept, 100, {QStringLiteral("a.txt")}, true);
  model.link(5, PelorinTransactionStatusTransferring, 10);
  auto people = make(true);
  EXPECT_TRUE(people->peopleCurrent());
  // Mode 0 is people and mode 1 is links. Both counters are filled whichever list is on screen.
  EXPECT_EQ(people->view_selector()->mode(), 0u);
  EXPECT_EQ(people->view_selector()->transaction_counter()->count(), 1u);
  EXPECT_EQ(people->view_selector()->link_counter()->count(), 1u);
  EXPECT_EQ(people->send_button()->toolTip(), QStringLiteral("Send a file"));
  EXPECT_TRUE(people->transaction_controller()->isVisible());
  EXPECT_FALSE(people->link_controller()->isVisible());
  EXPECT_DOUBLE_EQ(*people->content_height(), 72.0);

  // The second panel is built while the first still exists, so both can be compared below.
  auto links = make(false);
  EXPECT_FALSE(links->peopleCurrent());
  EXPECT_EQ(links->view_selector()->mode(), 1u);
  EXPECT_EQ(links->send_button()->toolTip(), QStringLiteral("Get a link"));
  EXPECT_TRUE(links->link_controller()->isVisible());
  // The version item reads the same in every panel.
  EXPECT_EQ(links->version_item()->text(), QStringLiteral("v0.9.44"));
  EXPECT_EQ(people->version_item()->text(), links->version_item()->text());
  EXPECT_FALSE(links->version_item()->isEnabled());
}

TEST_F(MainPanel, eachNotificationReachesOnlyTheListOnScreen) {
  model.user(10, QStringLiteral("Ann"));
  model.user(11, QStringLiteral("Bob"));
  model.transfer(1, 10, PelorinTransactionStatusFinished, 100);
  model.link(5, PelorinTransactionStatusFinished, 10);
  auto links = make(false);
  model.transfer(2, 11, PelorinTransactionStatusWaitingAccept, 200, {QStringLiteral("b.txt")}, true);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 2);
  // The new transfer is in the model, but the people list is off screen in this page, so the list
  // and its counter keep the state they were built with.
  EXPECT_EQ(links->transaction_controller()->list().size(), 1);
  EXPECT_EQ(links->view_selector()->transaction_counter()->count(), 0u);

  auto people = make(true);
  model.link(6, PelorinTransactionStatusTransferring, 20);
  post(PELORIN_NEW_LINK_TRANSACTION_NOTIFICATION, 6);
  EXPECT_EQ(people->link_controller()->list().size(), 1);
  EXPECT_EQ(people->view_selector()->link_counter()->count(), 0u);
  // The links page took it.
  EXPECT_EQ(links->link_controller()->list().size(), 2);
  EXPECT_EQ(links->view_selector()->link_counter()->count(), 1u);

  model.transfer(3, 11, PelorinTransactionStatusWaitingAccept, 300, {QStringLiteral("c.txt")}, true);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 3);
  panel_test::finishSlides(*time.clock);
  // The list has one row per person. Bob's transfer 3 takes the place of his transfer 2 and moves
  // to the top, so three transfers from two people give two rows.
  ASSERT_EQ(people->transaction_controller()->list().size(), 2);
  EXPECT_EQ(people->transaction_controller()->list()[0]->id_(), 3u);
  EXPECT_EQ(people->view_selector()->transaction_counter()->count(), 1u);
}

TEST_F(MainPanel, unknownTransfersAreIgnoredButARemovedLinkStillLeavesItsRow) {
  model.link(5, PelorinTransactionStatusFinished, 10);
  model.link(6, PelorinTransactionStatusFinished, 20);
  auto links = make(false);
  // Neither id is known to the manager, so there is no link to add or update, and the list keeps
  // its two rows.
  post(PELORIN_NEW_LINK_TRANSACTION_NOTIFICATION, 99);
  post(PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION, 98, PelorinTransactionStatusFinished);
  EXPECT_EQ(links->link_controller()->list().size(), 2);
  // The manager forgets a cancelled link as it announces it: the lookup finds nothing.
  model.link(6, PelorinTransactionStatusCanceled, 20);
  ASSERT_EQ(PelorinLinkTransactionManager::sharedInstance()->transactionWithId(6), nullptr);
  // With the lookup empty, the id and the status in the notification are all the page has. They
  // must be enough to take the row out, or a cancelled link would stay listed.
  post(PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION, 6, PelorinTransactionStatusCanceled);
  panel_test::finishSlides(*time.clock);
  ASSERT_EQ(links->link_controller()->list().size(), 1);
  EXPECT_EQ(links->link_controller()->list()[0]->id_(), 5u);

  auto people = make(true);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 77);
  post(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 77);
  post(PELORIN_USER_STATUS_NOTIFICATION, 1234);
  EXPECT_TRUE(people->transaction_controller()->list().isEmpty());
}

TEST_F(MainPanel, aTabSwitchPushesTheOtherListInAndReportsOnce) {
  model.user(10, QStringLiteral("Ann"));
  model.transfer(1, 10, PelorinTransactionStatusFinished, 100);
  auto page = make(true);
  // A click on the tab already shown starts no switch and sends no metric.
  page->gotUserClick(page->view_selector());
  EXPECT_FALSE(page->isSwitching());
  EXPECT_TRUE(metrics.empty());

  page->gotLinkClick(page->view_selector());
  EXPECT_TRUE(page->isSwitching());
  EXPECT_FALSE(page->peopleCurrent());
  // The list that leaves is marked as changing for the length of the push, so it does not update
  // itself while it moves.
  EXPECT_TRUE(page->transaction_controller()->changing());
  EXPECT_EQ(page->send_button()->toolTip(), QStringLiteral("Get a link"));
  panel_test::advance(*time.clock, std::chrono::milliseconds(75));
  // Halfway: the links list comes in from the left, the people list leaves to the right.
  EXPECT_LT(page->link_controller()->x(), 0);
  EXPECT_GT(page->link_controller()->x(), -PelorinMainViewController::kWidth);
  EXPECT_GT(page->transaction_controller()->x(), 0);
  // 175 ms in all is past the end of the push: the new list rests at x 0 and the old one is
  // hidden.
  panel_test::advance(*time.clock, std::chrono::milliseconds(100));
  EXPECT_FALSE(page->isSwitching());
  EXPECT_EQ(page->link_controller()->x(), 0);
  EXPECT_FALSE(page->transaction_controller()->isVisible());
  // Then the panel takes the empty links list's height, and the list runs again.
  panel_test::advance(*time.clock, std::chrono::milliseconds(200));
  EXPECT_DOUBLE_EQ(*page->content_height(), 278.0);
  EXPECT_FALSE(page->link_controller()->changing());
  EXPECT_EQ(metrics, std::vector<QString>{QStringLiteral("links")});

  page->gotUserClick(page->view_selector());
  EXPECT_TRUE(page->link_controller()->changing());
  panel_test::advance(*time.clock, std::chrono::milliseconds(200));
  // The height changes only once the push has ended, so one long advance is split in two: the
  // first ends the push, the second the resize to one row of 72.
  panel_test::advance(*time.clock, std::chrono::milliseconds(200));
  EXPECT_TRUE(page->peopleCurrent());
  EXPECT_DOUBLE_EQ(*page->content_height(), 72.0);
  EXPECT_FALSE(page->transaction_controller()->changing());
  EXPECT_EQ(metrics, (std::vector<QString>{QStringLiteral("links"), QStringLiteral("people")}));
}

TEST_F(MainPanel, sendAsksTheDelegateOnlyOnceThePanelHasShrunk) {
  model.user(10, QStringLiteral("Ann"));
  model.transfer(1, 10, PelorinTransactionStatusFinished, 100);
  auto page = make(true);
  QTest::mouseClick(page->send_button(), Qt::LeftButton);
  // The click takes effect in steps. The list is frozen and the metric is sent at once, but the
  // delegate hears of it only when the shrink is over.
  EXPECT_TRUE(page->transaction_controller()->changing());
  EXPECT_EQ(metrics, std::vector<QString>{QStringLiteral("send")});
  panel_test::advance(*time.clock, std::chrono::milliseconds(100));
  EXPECT_TRUE(delegate.calls.empty());
  panel_test::advance(*time.clock, std::chrono::milliseconds(100));
  // The request is posted when the shrink ends, so the clock alone does not deliver it. The
  // recorded height of 0 shows that the panel was closed by then.
  runPostedEvents();
  ASSERT_EQ(delegate.calls, std::vector<std::string>{"sendGotClicked"});
  EXPECT_DOUBLE_EQ(delegate.heights_at_call[0], 0.0);

  auto links = make(false);
  // The first page's request is cleared away, so the list below holds only what the links page
  // asks for.
  delegate.calls.clear();
  QTest::mouseClick(links->send_button(), Qt::LeftButton);
  panel_test::advance(*time.clock, std::chrono::milliseconds(200));
  runPostedEvents();
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"makeLinkGotClicked"});
}

TEST_F(MainPanel, aClickedPersonOpensAfterTheShrinkAndCopiesGoToTheDelegate) {
  model.user(10, QStringLiteral("Ann"));
  model.transfer(1, 10, PelorinTransactionStatusFinished, 100);
  model.link(5, PelorinTransactionStatusFinished, 10);
  auto page = make(true);
  page->userGotClicked(PelorinUserManager::sharedInstance()->userWithId(10));
  EXPECT_TRUE(page->transaction_controller()->changing());
  panel_test::advance(*time.clock, std::chrono::milliseconds(200));
  runPostedEvents();
  ASSERT_EQ(delegate.calls, std::vector<std::string>{"userGotClicked"});
  EXPECT_EQ(delegate.clicked_user, 10u);
  EXPECT_DOUBLE_EQ(delegate.heights_at_call[0], 0.0);
  // Copying does not close the panel, so this reaches the delegate directly, with no shrink and no
  // wait.
  page->copyLinkToPasteBoard(PelorinLinkTransactionManager::sharedInstance()->transactionWithId(5));
  EXPECT_EQ(delegate.copied_link, 5u);
}

TEST_F(MainPanel, theGearMenuReachesTheDelegateAndWebItemsNeedTheServiceHost) {
  auto page = make(true);
  // The actions fire in the order of the menu, not in the order of the comparisons, so the
  // expected calls also check how the menu is arranged.
  for (QAction* action : page->gear_menu()->actions()) {
    if (action->text() == QStringLiteral("Settings...") || action->text() == QStringLiteral("Sign out") ||
        action->text() == QStringLiteral("Quit Pelorin") ||
        action->text() == QStringLiteral("Report a problem...")) {
      action->trigger();
    }
    if (action->text() == QStringLiteral("Help")) {
      EXPECT_FALSE(action->isEnabled());
    }
  }
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"settings", "reportAProblem", "logout", "quit"}));
  // The handler is called directly, past the disabled menu item, and still opens nothing without a
  // service host.
  page->onHelpClick();
  EXPECT_TRUE(workspace.opened().isEmpty());

  ASSERT_TRUE(PAServiceWebHost::setHost(QUrl(QStringLiteral("https://web.example"))));
  auto with_host = make(true);
  with_host->onHelpClick();
  with_host->onFeedbackClick();
  ASSERT_EQ(workspace.opened().size(), 2);
  EXPECT_EQ(workspace.opened()[0].toString(QUrl::FullyEncoded),
            QStringLiteral("https://web.example/knowledgebase?utm_source=app&utm_medium=mac"));
  EXPECT_EQ(workspace.opened()[1].toString(QUrl::FullyEncoded),
            QStringLiteral("https://web.example/?utm_source=app&utm_medium=mac"));
  PAServiceWebHost::setHost(QUrl());
}

TEST_F(MainPanel, tokenPagesOpenOnlyAfterASuccessfulTokenWithBothTexts) {
  ASSERT_TRUE(PAServiceWebHost::setHost(QUrl(QStringLiteral("https://web.example"))));
  auto page = make(true);
  struct Case {
    void (PelorinMainViewController::*action)();
    const char* expected;
  };
  const Case cases[] = {
      {&PelorinMainViewController::onWebProfileClick,
       "https://web.example/account?utm_source=app&utm_medium=mac&utm_campaign=web_profile"},
      {&PelorinMainViewController::onGetMoreStorageClicked,
       "https://web.example/account/referral?utm_source=app&utm_medium=mac&utm_campaign=get_more_storage"},
  };
  for (const Case& c : cases) {
    // Clears the pages of the case before. The object keeps its address, so the pointer held by
    // the services stays valid.
    workspace = {};
    (page.get()->*c.action)();
    ASSERT_TRUE(pending_token);
    // Three answers that each miss one part: a successful result, the token, or the email. None
    // may open the page.
    pending_token(PelorinStateResult(-101), QStringLiteral("t%2Bk"), QStringLiteral("a%2Bb%40x.org"));
    pending_token(PelorinStateResult(1), QString(), QStringLiteral("a%2Bb%40x.org"));
    pending_token(PelorinStateResult(1), QStringLiteral("t%2Bk"), QString());
    // A value that is not percent-encoded could end the query: refused.
    pending_token(PelorinStateResult(1), QStringLiteral("t&x=1"), QStringLiteral("a%40b"));
    runPostedEvents();
    EXPECT_TRUE(workspace.opened().isEmpty());
    pending_token(PelorinStateResult(1), QStringLiteral("t%2Bk"), QStringLiteral("a%2Bb%40x.org"));
    runPostedEvents();
    ASSERT_EQ(workspace.opened().size(), 1);
    // The framework's escapes stay as they are: "%2B" is not encoded again.
    EXPECT_EQ(workspace.opened()[0].toString(QUrl::FullyEncoded),
              QString::fromLatin1(c.expected) + QStringLiteral("&login_token=t%2Bk&email=a%2Bb%40x.org"));
  }
  PAServiceWebHost::setHost(QUrl());
}

// One state of the quota bar: the mode, the quota and its use, whether there is anything to list,
// and the label and fill expected from them.
struct QuotaCase {
  const char* name;
  bool people;
  std::optional<uint64_t> quota;  // none: unlimited
  uint64_t usage;
  bool has_transfers;
  const char* label;  // empty: the bar is hidden
  double value;
};

// Found by the test framework through the argument's type, so a failing case is reported by its
// name and not as raw bytes.
void PrintTo(const QuotaCase& c, std::ostream* os) { *os << c.name; }

// MainPanel already derives from the framework's Test class, so only the parameter interface is
// added. TestWithParam would bring in a second Test base.
class MainPanelQuota : public MainPanel, public ::testing::WithParamInterface<QuotaCase> {};

TEST_P(MainPanelQuota, theBarShowsTheQuotaOfTheMode) {
  const QuotaCase& c = GetParam();
  const auto quota = c.quota ? PelorinAccountUsageQuota::accountUsage(c.usage, *c.quota)
                             : PelorinAccountUsageQuota::accountUsage(c.usage);
  // Only the quota of the mode under test is set and the other stays null, so a page that read the
  // wrong one would hide its bar and fail.
  if (c.people) {
    setQuotas(quota, nullptr);
  } else {
    setQuotas(nullptr, quota);
  }
  if (c.has_transfers) {
    model.user(10, QStringLiteral("Ann"));
    model.transfer(1, 10, PelorinTransactionStatusFinished, 100);
    model.link(5, PelorinTransactionStatusFinished, 10);
  }
  auto page = make(c.people);
  if (!*c.label) {
    EXPECT_TRUE(page->usage_bar()->isHidden());
    return;
  }
  EXPECT_FALSE(page->usage_bar()->isHidden());
  EXPECT_EQ(page->usage_label(), QString::fromUtf8(c.label));
  EXPECT_DOUBLE_EQ(page->usage_bar()->doubleValue(), c.value);
}

// The label tells what is left and the bar shows what is used. With 4 of 5 transfers used, 5 - 4 =
// 1 is left, in the singular, and the bar is at 4 / 5 = 0.8. Storage is counted in decimal units:
// 4,000,000 - 1,000,000 bytes gives 3 MB, with a no-break space before the unit, and a bar at
// 0.25. The bar is hidden without a limit, and also in people mode while there is no transfer yet.
INSTANTIATE_TEST_SUITE_P(
    Labels, MainPanelQuota,
    ::testing::Values(QuotaCase{"noneLeft", true, 5, 5, true, "No monthly transfers to yourself left", 1.0},
                      QuotaCase{"oneLeft", true, 5, 4, true, "1 monthly transfer to yourself left", 0.8},
                      QuotaCase{"fiveLeft", true, 10, 5, true, "5 monthly transfers to yourself left", 0.5},
                      QuotaCase{"unlimited", true, std::nullopt, 3, true, "", 0},
                      QuotaCase{"noTransferYet", true, 5, 0, false, "", 0},
                      QuotaCase{"noStorageLeft", false, 1000, 1000, true, "No storage space left", 1.0},
                      QuotaCase{"storageLeft", false, 4000000, 1000000, true, "3\u00a0MB storage left", 0.25},
                      QuotaCase{"linksUnlimited", false, std::nullopt, 10, true, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainPanel, aQuotaReportUpdatesTheBarAndHoverShowsTheSentenceAboveIt) {
  model.user(10, QStringLiteral("Ann"));
  model.transfer(1, 10, PelorinTransactionStatusFinished, 100);
  auto page = make(true);
  EXPECT_TRUE(page->usage_bar()->isHidden());
  // The manager must hold the new quota before the notification goes out, since the notification
  // brings no numbers and the page reads them from the manager. 4 - 1 leaves the 3 in the label.
  setQuotas(PelorinAccountUsageQuota::accountUsage(1, 4), nullptr);
  platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(PELORIN_ACCOUNT_QUOTA_UPDATED));
  EXPECT_FALSE(page->usage_bar()->isHidden());
  EXPECT_EQ(page->usage_label(), QStringLiteral("3 monthly transfers to yourself left"));
  page->mouseEnteredUsageBar(page->usage_bar());
  EXPECT_TRUE(page->usage_tooltip()->showing());
  page->mouseExitedUsageBar(page->usage_bar());
  EXPECT_FALSE(page->usage_tooltip()->showing());
}

TEST_F(MainPanel, afterAboutToChangeViewNothingChangesAndNoTimerIsLeft) {
  model.user(10, QStringLiteral("Ann"));
  model.user(12, QStringLiteral("Cid"));
  model.transfer(1, 10, PelorinTransactionStatusTransferring, 100);
  // Kept so that the transfer can be checked after the page is left: by then it must no longer
  // count as unread.
  auto read = model.transfer(4, 12, PelorinTransactionStatusFinished, 50, {QStringLiteral("d.txt")}, true);
  auto page = make(true);
  EXPECT_TRUE(page->transaction_controller()->progressTimerRunning());
  page->aboutToChangeView();
  EXPECT_FALSE(page->transaction_controller()->progressTimerRunning());
  EXPECT_FALSE(read->unread());
  model.user(11, QStringLiteral("Bob"));
  model.transfer(2, 11, PelorinTransactionStatusWaitingAccept, 200);
  // The page has been told to leave, so this transfer and the quota below must not reach it. The
  // list keeps Ann and Cid without Bob, and the bar stays hidden.
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 2);
  setQuotas(PelorinAccountUsageQuota::accountUsage(1, 4), nullptr);
  platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(PELORIN_ACCOUNT_QUOTA_UPDATED));
  EXPECT_EQ(page->transaction_controller()->list().size(), 2);
  EXPECT_TRUE(page->usage_bar()->isHidden());
  EXPECT_EQ(time.clock->pendingTimers(), 0u);
  // Destroying the page in the middle of a switch is safe.
  auto other = make(true);
  other->gotLinkClick(other->view_selector());
  panel_test::advance(*time.clock, std::chrono::milliseconds(50));
  other.reset();
  // The push was cut off at 50 ms by destroying the page. Running the clock past its end would
  // trigger any step or timer that still referred to it.
  panel_test::advance(*time.clock, std::chrono::milliseconds(200));
  EXPECT_TRUE(page->closeOnFocusLost());
}

// ---- The offline page -------------------------------------------------------------------------------

struct OfflineDelegate : PANoConnectionViewProtocol {
  int backs = 0;
  void noConnectionViewWantsBack(PAViewController*) override { ++backs; }
};

TEST(OfflinePage, showsTheMessageOnGreyAndGoesBack) {
  // Declared before the page, which is given a pointer to it, so the delegate is destroyed last.
  OfflineDelegate delegate;
  PANoConnectionViewController page(&delegate);
  page.show();
  EXPECT_EQ(page.no_connection_message(), QStringLiteral("Need an Internet connection to send..."));
  EXPECT_TRUE(page.closeOnFocusLost());
  EXPECT_EQ(page.pageKind(), PAPageKind::NoConnection);
  const QImage image = panel_test::render(*page.main_view());
  EXPECT_EQ(panel_test::pixel(image, 2, image.height() - 2), QColor(248, 248, 248));
  // Some of the message is drawn in (32, 32, 32) near the middle.
  bool dark = false;
  // Where the letters fall depends on the font, so an area is searched for one dark pixel instead
  // of testing a fixed point. The limit of 120 also accepts softened letter edges, but not the
  // background of 248.
  for (int x = 20; x < 300 && !dark; ++x) {
    for (int y = 40; y < 100 && !dark; ++y) dark = panel_test::pixel(image, x, y).red() < 120;
  }
  EXPECT_TRUE(dark);
  QTest::mouseClick(page.back_button(), Qt::LeftButton);
  EXPECT_EQ(delegate.backs, 1);
}

}  // namespace
