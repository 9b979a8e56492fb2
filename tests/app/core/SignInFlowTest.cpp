// The sign-in flow on its own, against the framework on the embedded core: the stored credentials
// in the in-memory keyring, its pages through a panel navigator with the recording page factory,
// time on the manual clock.
#include "ControllerParts.h"

#include <PelorinApp/PASignInFlow.h>
#include <PelorinApp/PAUserPrefs.h>
#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinStateResult.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>
#include <vorn/testing.h>

using namespace std::chrono_literals;
using namespace controller_test;

namespace {

class SignInFlowTest : public ControllerPartFixture {
 protected:
  void SetUp() override {
    ControllerPartFixture::SetUp();
    flow_ = makeSignInFlow(&delegate_);
  }
  void dropParts() override { flow_.reset(); }

  // Waits until the sign-in running has answered.
  void answered() {
    ASSERT_TRUE(test_wait::waitUntil([&] { return !flow_->logging_in(); }, 20s, "the sign-in answers"));
    test_wait::runPostedEvents();
  }

  RecordingAppDelegate delegate_;
  std::unique_ptr<PASignInFlow> flow_;
};

TEST_F(SignInFlowTest, aRefusedPasswordShowsTheFormAndTheNextSignInTakesThePanelToThePeoplePage) {
  const QString email = addUser(QStringLiteral("Ann"));
  storeCredentials(email, QStringLiteral("old-pass"));
  flow_->start();
  EXPECT_TRUE(flow_->logging_in());
  answered();
  advance(200ms);
  EXPECT_EQ(takeLog(),
            (QStringList{"make login 2", QStringLiteral("login error 'Email or password incorrect.' "
                                                        "'%1' 'old-pass'")
                                             .arg(email)}));
  EXPECT_EQ(shown(), PAPageKind::Login);
  EXPECT_TRUE(delegate_.calls.isEmpty());

  // The user types the right password into the form that shows.
  flow_->loginWithUsername(email, QStringLiteral("secret-pass"));
  EXPECT_TRUE(flow_->logging_in());
  answered();
  advance(200ms);
  EXPECT_TRUE(PelorinStateManager::sharedInstance()->logged_in());
  EXPECT_EQ(takeLog(), (QStringList{"upload contacts", "make people page"}));
  EXPECT_EQ(shown(), PAPageKind::Main);
  EXPECT_EQ(navigator_->login_view_controller(), nullptr) << "the form is dropped once signed in";
  EXPECT_EQ(delegate_.calls, QStringList{"background checks"});
}

TEST_F(SignInFlowTest, theLoggingInPageFollowsTheSignInThatStartsUnderIt) {
  const QString email = addUser(QStringLiteral("Bob"));
  setConnected(false, /*still_trying=*/true);
  flow_->selectView();
  advance(200ms);
  EXPECT_EQ(shown(), PAPageKind::NotLoggedIn);
  EXPECT_EQ(takeLog(), QStringList{"make logging-in page 1"});

  flow_->loginWithUsername(email, QStringLiteral("secret-pass"));
  EXPECT_EQ(takeLog(), QStringList{"logging-in mode 0"}) << "the shown page says it is signing in";
  // Chosen again while the sign-in runs and nothing is retried: the same page, signing in (the
  // loop does not turn, so the sign-in cannot answer in between).
  PelorinConnectionManager::sharedInstance()->setConnectedStatus(false, false, QString());
  flow_->showNotLoggedInView();
  EXPECT_EQ(takeLog(), QStringList{"logging-in mode 0"});
  EXPECT_EQ(shown(), PAPageKind::NotLoggedIn);
  answered();
  EXPECT_TRUE(PelorinStateManager::sharedInstance()->logged_in());
}

TEST_F(SignInFlowTest, aKickOutSignsInAgainWithThePasswordThreeSecondsLater) {
  const QString email = addUser(QStringLiteral("Cid"));
  storeCredentials(email, QStringLiteral("secret-pass"));
  PAUserPrefs::sharedInstance()->setPref(QStringLiteral("1"), PAPrefKeys::facebook_connect);
  flow_->kickedOut();
  advance(2999ms);
  EXPECT_FALSE(flow_->logging_in());
  EXPECT_FALSE(PelorinStateManager::sharedInstance()->logged_in());
  advance(1ms);
  answered();
  EXPECT_TRUE(PelorinStateManager::sharedInstance()->logged_in());
  EXPECT_FALSE(takeLog().contains("make facebook window")) << "no Facebook sign-in after a kick-out";
}

// Another copy of the program holds this device's session: the logging-in page does not wait on
// nothing, the automatic sign-in tries again after 3 s, then 6 s, and signs in once it may.
TEST_F(SignInFlowTest, alreadySignedInOnThisDeviceTriesTheSignInAgainAfterGrowingWaits) {
  const QString email = addUser(QStringLiteral("Dee"));
  storeCredentials(email, QStringLiteral("secret-pass"));
  vorn_State* core = PelorinStateManager::sharedInstance()->state();
  vorn::testing::fail_next(core, "vorn_login", -102);
  flow_->start();
  answered();
  EXPECT_FALSE(PelorinStateManager::sharedInstance()->logged_in());
  takeLog();
  flow_->selectView();
  EXPECT_EQ(takeLog(), QStringList{"make logging-in page 0"}) << "the page says it signs in: it does";

  // Refused again at the first retry, 3 s later; signed in at the second, 6 s after it. A retry's
  // answer may come in before the test looks: an attempt is told by the refusal it takes up (the
  // first retry's) and by the sign-in (the second's), never earlier than its wait.
  for (const std::chrono::milliseconds wait : {3000ms, 6000ms}) {
    SCOPED_TRACE(wait.count());
    if (wait == 3000ms) vorn::testing::fail_next(core, "vorn_login", -102);
    advance(wait - 1ms);
    EXPECT_FALSE(flow_->logging_in());
    EXPECT_FALSE(PelorinStateManager::sharedInstance()->logged_in());
    advance(1ms);
    answered();
    EXPECT_EQ(flow_->retry_pending(), wait == 3000ms);
  }
  EXPECT_TRUE(PelorinStateManager::sharedInstance()->logged_in());
  EXPECT_FALSE(flow_->retry_pending());
}

// The service unavailable at the automatic sign-in (an outage): the form says so, without an
// alert, and the sign-in is tried again by itself 3 s later.
TEST_F(SignInFlowTest, anUnavailableServiceAtTheAutomaticSignInIsTriedAgainByItself) {
  const QString email = addUser(QStringLiteral("Eve"));
  storeCredentials(email, QStringLiteral("secret-pass"));
  vorn::testing::fail_next(PelorinStateManager::sharedInstance()->state(), "vorn_login", -14);
  flow_->start();
  answered();
  EXPECT_EQ(takeLog(), (QStringList{"make login 2", QStringLiteral("login error 'Pelorin is currently "
                                                                   "unavailable.' '%1' 'secret-pass'")
                                                        .arg(email)}));
  EXPECT_TRUE(alerts_.isEmpty()) << alerts_.join(QStringLiteral("; ")).toStdString();
  advance(3s);
  EXPECT_TRUE(flow_->logging_in());
  answered();
  EXPECT_TRUE(PelorinStateManager::sharedInstance()->logged_in());
}

// A first start from the menu asks for the panel at once, before the form's own 0.3 s: the form it
// makes is the one the start was about to open, the sign-up form, and the later opening keeps it.
TEST_F(SignInFlowTest, theFirstStartOpensTheSignUpFormEvenWhenThePanelIsAskedForAtOnce) {
  flow_->start();
  flow_->selectView();
  advance(400ms);
  EXPECT_EQ(takeLog(), QStringList{"make login 0"});
  EXPECT_EQ(shown(), PAPageKind::Login);

  // After that opening, a form that is gone again (a sign-out drops it) is a sign-in form.
  navigator_->dropLoginForm();
  flow_->selectView();
  EXPECT_EQ(takeLog(), QStringList{"make login 1"});
}

TEST_F(SignInFlowTest, aFlowThatIsGoneRunsNoneOfItsDelayedSteps) {
  flow_->kickedOut();
  flow_->logoutAndShowLoginCallback(PelorinStateResult(1));
  flow_->start();
  flow_.reset();
  advance(5s);
  EXPECT_EQ(takeLog(), QStringList{});
  EXPECT_FALSE(panelOpen());
}

}  // namespace
