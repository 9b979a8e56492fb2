/*
 * Raises each limit as a posted notification, and some also through the composer's direct static
 * call, then checks the single window that answers, the metric code each button sends and the web
 * page that upgrade or invite opens. The fixture puts a metrics sink, a web host and a shared
 * manager in process-wide places, and TearDown takes them out again. Showing, closing and counting
 * happen within the call or click, so they are checked at once. Opening a page first needs a login
 * token answered on another thread, so those tests wait or pump events.
 */
#include <PelorinApp/PAServiceWebHost.h>
#include <PelorinApp/PelorinMetricsManager.h>
#include <PelorinApp/PelorinQuotaManager.h>
#include <Vorn/PelorinNotifications.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/RecordingWorkspace.h>

#include <gtest/gtest.h>

#include <test_wait/WaitUntil.h>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <thread>
#include <vector>

namespace {

void post(const char* name, QVariantMap info = {}) {
  platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name), nullptr, std::move(info));
}

// A quota manager on a recording workspace, scripted account values and token answers, with the
// metrics it sends recorded as codes.
class QuotaManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PelorinMetricsManager::setSink([this](const QString& event, const QString& method, const QVariantMap&) {
      // The sink is given names, not codes, so it looks the pair up among codes 0 to 43. The loop
      // does not stop at a match: a pair shared by two codes would be recorded twice, and a pair
      // that matches none not at all. Both break the comparisons with a one-element vector below.
      for (int32_t code = 0; code <= 43; ++code) {
        if (PelorinMetricsManager::_eventName(code) == event &&
            PelorinMetricsManager::_eventMethod(code) == method) {
          metrics.push_back(code);
        }
      }
    });
    PAServiceWebHost::setHost(QUrl(QStringLiteral("https://web.pelorin.test")));
    PelorinQuotaManager::Services services;
    services.workspace = workspace;
    // The request is counted before the answer, so failed and empty answers count too. The thread
    // gets its own copy of the answer, and join means the completion has returned, on that other
    // thread, before this function does.
    services.web_login_token = [this](PelorinQuotaManager::TokenCompletion completion) {
      ++token_requests;
      // The framework answers on its queue's thread.
      std::thread([completion, answer = token_answer] {
        completion(answer.ok, answer.token, answer.email);
      }).join();
    };
    // Id 7 is the one recipient with a name. Another id, such as the 99 used below, gives nullopt.
    services.recipient_name = [](std::uint32_t id) -> std::optional<QString> {
      if (id == 7) return QStringLiteral("Ann Lee");
      return std::nullopt;
    };
    // Both limits are read through the fixture at the time of the call, so a test can still change
    // or reset them after the manager is made.
    services.transfer_size_limit = [this] { return transfer_size_limit; };
    services.link_quota = [this] { return link_quota; };
    manager = std::make_shared<PelorinQuotaManager>(services);
    PelorinQuotaManager::setSharedInstance(manager);
  }
  void TearDown() override {
    // The sink captures this fixture. Left installed, it would write into a destroyed metrics
    // vector when a later metric is sent.
    PelorinQuotaManager::setSharedInstance(nullptr);
    PelorinMetricsManager::setSink({});
    PAServiceWebHost::setHost(QUrl());
  }

  // Waits for the page hop to the main thread.
  testing::AssertionResult waitForPage() {
    // This is good for the first page only: the list of opened pages is not emptied, so a second
    // call would return at once. A test that opens two pages waits for the count itself.
    return test_wait::waitUntil([this] { return !workspace->opened().isEmpty(); }, std::chrono::seconds(5),
                                "a page is opened");
  }

  // Token and email are percent-encoded already: %2F stands for "/", %2B for "+" and %40 for "@".
  // They must reach the page address as they are; encoded once more, the token would read
  // t0k%252Fen.
  struct TokenAnswer {
    bool ok = true;
    QString token = QStringLiteral("t0k%2Fen");
    QString email = QStringLiteral("ann%2Bwork%40example.com");
  } token_answer;
  std::shared_ptr<platform::RecordingWorkspace> workspace = std::make_shared<platform::RecordingWorkspace>();
  // The window's texts count in decimal units: 2000000000 bytes read as 2 GB and the 5000000000
  // below as 5 GB.
  std::optional<std::uint64_t> transfer_size_limit = 2000000000;
  std::optional<std::uint64_t> link_quota = 5000000000;
  std::shared_ptr<PelorinQuotaManager> manager;
  std::vector<int32_t> metrics;
  int token_requests = 0;
};

// One way to raise a limit and what the window must then show. The close text and close metric
// belong to the cancel button, also where it reads "OK".
struct KindCase {
  const char* name;
  std::function<void()> raise;
  PelorinQuotaWindowKind kind;
  QString title;
  QString details;
  bool invite;
  QString close;
  int32_t close_metric;
  int32_t upgrade_metric;
  int32_t invite_metric;  // -1: the window has no invite button
};

const QString kUpgradeDetails =
    QStringLiteral("You can upgrade your plan or invite friends to remove this limitation.");

// Send to self and transfer size come twice, by notification and by direct call, with the same
// expectations, so both ways must lead to the same window.
std::vector<KindCase> kindCases() {
  return {
      {"ghost download",
       [] {
         post(PELORIN_GHOST_DOWNLOAD_LIMITED, {{QStringLiteral("id"), 7u}});
       },
       PelorinQuotaWindowGhostDownload,
       QStringLiteral("Ann Lee will need to install Pelorin to get the files you sent."),
       QStringLiteral("You can upgrade your plan to remove this limitation."), false, QStringLiteral("OK"),
       33, 34, -1},
      {"send to self, notification", [] { post(PELORIN_SEND_TO_SELF_LIMITED); }, PelorinQuotaWindowSendToSelf,
       QStringLiteral("You have reached your monthly limit for sending files to your own devices."),
       kUpgradeDetails, true, QStringLiteral("Cancel"), 38, 40, 39},
      {"send to self, composer", [] { PelorinQuotaManager::showWindowForSendToSelfLimit(); },
       PelorinQuotaWindowSendToSelf,
       QStringLiteral("You have reached your monthly limit for sending files to your own devices."),
       kUpgradeDetails, true, QStringLiteral("Cancel"), 38, 40, 39},
      {"transfer size, notification", [] { post(PELORIN_PEER_TRANSFER_SIZE_LIMITED); },
       PelorinQuotaWindowTransferSize, QStringLiteral("This account is limited to 2\u00a0GB transfers."),
       kUpgradeDetails, true, QStringLiteral("Cancel"), 41, 43, 42},
      {"transfer size, composer", [] { PelorinQuotaManager::showWindowForTransferSizeLimit(); },
       PelorinQuotaWindowTransferSize, QStringLiteral("This account is limited to 2\u00a0GB transfers."),
       kUpgradeDetails, true, QStringLiteral("Cancel"), 41, 43, 42},
      {"link quota", [] { post(PELORIN_LINK_QUOTA_EXCEEDED); }, PelorinQuotaWindowLinkQuota,
       QStringLiteral("You have reached your 5\u00a0GB storage limit for links."), kUpgradeDetails, true,
       QStringLiteral("Cancel"), 35, 37, 36},
  };
}

TEST_F(QuotaManagerTest, eachLimitShowsItsTextsAndEachButtonSendsItsMetric) {
  for (const KindCase& c : kindCases()) {
    SCOPED_TRACE(c.name);
    using Click = void (PelorinQuotaWindowController::*)();
    struct Button {
      Click click;
      int32_t metric;
    };
    // A click closes the window, so the limit is raised anew for each button: twice for the ghost
    // download, three times for the five other cases, 17 rounds in all.
    std::vector<Button> buttons = {{&PelorinQuotaWindowController::cancelClicked, c.close_metric},
                                   {&PelorinQuotaWindowController::upgradeClicked, c.upgrade_metric}};
    if (c.invite) buttons.push_back({&PelorinQuotaWindowController::inviteClicked, c.invite_metric});
    for (const Button& button : buttons) {
      c.raise();
      PelorinQuotaWindowController* window = manager->quota_window();
      ASSERT_TRUE(window->isVisible());
      EXPECT_EQ(manager->current_window(), c.kind);
      EXPECT_EQ(window->title_label()->text(), c.title);
      EXPECT_EQ(window->details_label()->text(), c.details);
      // Asks whether the button would show within its window, so a button hidden for this kind is
      // told apart from a hidden window.
      EXPECT_EQ(window->invite_button()->isVisibleTo(window), c.invite);
      EXPECT_EQ(window->cancel_button()->text(), c.close);
      EXPECT_EQ(window->windowOpacity(), 1.0);
      // Cleared after the window is up, so that only what the click itself sends is compared.
      metrics.clear();
      (window->*button.click)();
      EXPECT_FALSE(window->isVisible()) << "every button closes the window";
      EXPECT_EQ(metrics, std::vector<int32_t>{button.metric});
    }
  }
}

TEST_F(QuotaManagerTest, aSecondAlertRefillsTheOneWindow) {
  PelorinQuotaManager::showWindowForSendToSelfLimit();
  PelorinQuotaWindowController* window = manager->quota_window();
  post(PELORIN_PEER_TRANSFER_SIZE_LIMITED);
  EXPECT_EQ(manager->quota_window(), window);
  EXPECT_EQ(window->title_label()->text(), QStringLiteral("This account is limited to 2\u00a0GB transfers."));
  // The window was first filled for send to self, whose cancel code is 38. Getting 41 shows that
  // the metric follows the refilled kind too, not just the title.
  window->cancel_button()->click();
  EXPECT_EQ(metrics, std::vector<int32_t>{41});
  // The same refusal again shows the window again.
  post(PELORIN_PEER_TRANSFER_SIZE_LIMITED);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(QuotaManagerTest, unknownTransferOrQuotaLeaveTheirPartOut) {
  link_quota.reset();
  post(PELORIN_GHOST_DOWNLOAD_LIMITED, {{QStringLiteral("id"), 99u}});
  // With no name the sentence keeps its leading space, and the unknown quota below leaves two
  // spaces in a row; the texts are compared exactly.
  EXPECT_EQ(manager->quota_window()->title_label()->text(),
            QStringLiteral(" will need to install Pelorin to get the files you sent."));
  post(PELORIN_LINK_QUOTA_EXCEEDED);
  EXPECT_EQ(manager->quota_window()->title_label()->text(),
            QStringLiteral("You have reached your  storage limit for links."));
}

TEST_F(QuotaManagerTest, upgradeAndInviteOpenTheirPageOnceWithTheFrameworksEncodedValues) {
  PelorinQuotaManager::showWindowForSendToSelfLimit();
  manager->quota_window()->upgrade_button()->click();
  ASSERT_TRUE(waitForPage());
  ASSERT_EQ(workspace->opened().size(), 1);
  // Fully encoded output keeps the percent signs visible, so a value decoded or encoded twice on
  // its way would show here.
  EXPECT_EQ(workspace->opened().front().toString(QUrl::FullyEncoded),
            QStringLiteral(
                "https://web.pelorin.test/account?utm_source=app&utm_medium=mac&utm_campaign=upgrade_plan"
                "&login_token=t0k%2Fen&email=ann%2Bwork%40example.com"));
  EXPECT_EQ(metrics, std::vector<int32_t>{40});

  PelorinQuotaManager::showWindowForSendToSelfLimit();
  manager->quota_window()->invite_button()->click();
  ASSERT_TRUE(test_wait::waitUntil([&] { return workspace->opened().size() >= 2; }, std::chrono::seconds(5),
                                   "the invitation page is opened"));
  ASSERT_EQ(workspace->opened().size(), 2);
  EXPECT_EQ(workspace->opened().back().toString(QUrl::FullyEncoded),
            QStringLiteral(
                "https://web.pelorin.test/account/referral?utm_source=app&utm_medium=mac&utm_campaign=invite"
                "&login_token=t0k%2Fen&email=ann%2Bwork%40example.com"));
}

TEST_F(QuotaManagerTest, aFailedOrEmptyTokenOpensNothingButTheClickCounts) {
  // The first answer fails but keeps the default token and email, so only its ok flag can stop the
  // page. The other two succeed with either the token or the email missing.
  for (const TokenAnswer& answer : {TokenAnswer{false}, TokenAnswer{true, QString(), QStringLiteral("a%40b")},
                                    TokenAnswer{true, QStringLiteral("t"), QString()}}) {
    token_answer = answer;
    metrics.clear();
    PelorinQuotaManager::showWindowForSendToSelfLimit();
    manager->quota_window()->upgrade_button()->click();
    EXPECT_FALSE(manager->quota_window()->isVisible());
    EXPECT_EQ(metrics, std::vector<int32_t>{40});
  }
  // The completions have already run, but a page opening may still be queued for the main thread.
  // Running the events first gives it the chance to show up in the list.
  QCoreApplication::processEvents();
  EXPECT_EQ(token_requests, 3);
  EXPECT_TRUE(workspace->opened().isEmpty());
}

}  // namespace
