// The application controller against the framework on the embedded core, with a recording page
// factory, an in-memory keyring, autostart and clipboard, a recording notification server and a
// tray host that is there at once. Time moves through the manual clock, the panel's fades with it.
#include "ControllerFakes.h"
#include "ControllerOnCore.h"
#include "DropTargetDrags.h"

#include <PelorinApp/PAAutoStartup.h>
#include <PelorinApp/PAMainController.h>
#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinKeychain.h>
#include <PelorinApp/PelorinMetricsManager.h>
#include <PelorinApp/PelorinNetworkManager.h>
#include <PelorinApp/PelorinQuotaManager.h>
#include <PelorinApp/PelorinScreenshotManager.h>
#include <PelorinApp/PelorinSoundsManager.h>
#include <PelorinApp/PelorinStayAwakeManager.h>
#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateResult.h>
#include <platform/AnimationDriver.h>
#include <platform/desktop/FakeDragWatcher.h>
#include <platform/desktop/FakeHotKeyService.h>
#include <platform/desktop/FakePower.h>
#include <platform/desktop/FakeScreenCapture.h>
#include <platform/desktop/FakeScreenshotFolderWatcher.h>
#include <platform/desktop/FakeSystemProxySource.h>
#include <platform/desktop/FakeTrayHost.h>
#include <platform/desktop/MemoryAutostart.h>
#include <platform/desktop/MemoryClipboard.h>
#include <platform/desktop/MemoryKeychain.h>
#include <platform/desktop/RecordingNotificationCenter.h>
#include <platform/desktop/RecordingSoundPlayer.h>
#include <platform/desktop/RecordingSystemLog.h>
#include <vesk/log_capture.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace controller_test;

namespace {

// Owns the fakes that the controller talks to and the helpers the tests share. What the controller
// does is read from two logs: factory_.log for pages and windows, delegate_.calls for requests to
// the application. Time passes only through advance(), so delays and fades can be stopped at an
// exact moment.
class ControllerTest : public ControllerOnCore {
 protected:
  // Without `settled`, the controller is left as its constructor returns, before the event loop turns.
  PAMainController& make(bool settled = true) {
    // The stop hook writes into the delegate's own list of calls, so a quit test can see whether
    // it ran before the termination.
    PAMainController::Services services = fakeServices(&factory_);
    services.sent_sound_file = QStringLiteral("/sounds/sound_sent.wav");
    services.stop_background_work = [this] { delegate_.calls << QStringLiteral("stop background work"); };
    // On a second call the new controller is built while the old one still exists, since the
    // assignment releases the old one last. A test that needs the old one gone first resets
    // controller_ itself.
    controller_ = std::make_unique<PAMainController>(&delegate_, std::move(services));
    // The automatic sign-in is queued by the constructor and begins here.
    if (settled) test_wait::runPostedEvents();
    return *controller_;
  }

  // The sign-in form that opens 0.3 s after a start without credentials, with its fade done.
  void openTheForm() {
    // Two steps rather than one of 500 ms: the fade begins when the form opens, at the end of the
    // first 300 ms.
    advance(300ms);
    advance(200ms);
  }

  // Without a page the answer is Other, so tests and tables use Other to say that the panel is
  // closed.
  PAPageKind shown() const {
    PAViewController* page = controller_->current_view_controller();
    return page ? page->pageKind() : PAPageKind::Other;
  }
  // The panel and the icon keep separate open states, and several tests check that the two agree
  // after a close.
  bool panelOpen() const { return controller_->window_controller()->windowIsOpen(); }
  bool iconOpen() const { return controller_->status_item()->open(); }
  // The factory's log from now on.
  QStringList takeLog() { return std::exchange(factory_.log, {}); }

  FakePageFactory factory_;
  RecordingAppDelegate delegate_;
};

// Start-up ------------------------------------------------------------------------------------------

TEST_F(ControllerTest, creationWiresTheManagersAndAddsTheLoginItemOnlyAtTheFirstLaunch) {
  make();
  EXPECT_EQ(PelorinDesktopNotifier::sharedInstance()->delegate(), controller_.get());
  EXPECT_EQ(PelorinStayAwakeManager::sharedInstance()->delegate(), controller_.get());
  ASSERT_NE(controller_->status_item()->view(), nullptr) << "the icon is made as the tray is there";
  EXPECT_TRUE(autostart_->contains(QStringLiteral("Pelorin")));
  // Creation writes "0" here once the login item has been added. That mark is what keeps later
  // starts from adding it again.
  EXPECT_EQ(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::first_launch).toString(),
            QStringLiteral("0"));

  // The user removed the item: the next start leaves it out.
  controller_.reset();
  autostart_->remove(QStringLiteral("Pelorin"));
  // The preferences live in a shared instance that outlives the controller, so this creation finds
  // first_launch at "0" and leaves the login item alone.
  make();
  EXPECT_FALSE(autostart_->contains(QStringLiteral("Pelorin")));
}

TEST_F(ControllerTest, theSignInStartsOnlyAfterTheIconIsShown) {
  const QString email = addUser(QStringLiteral("Ann"));
  storeCredentials(email, QStringLiteral("secret-pass"));
  // Stopping before the event loop turns is the point of the test: after a settled start the icon
  // and the running sign-in would both be there, and their order could not be told.
  make(/*settled=*/false);
  ASSERT_NE(controller_->status_item()->view(), nullptr);
  EXPECT_TRUE(tray_->icon->visible) << "the icon is shown by the constructor";
  EXPECT_FALSE(controller_->logging_in()) << "the sign-in waits for the event loop";

  test_wait::runPostedEvents();
  EXPECT_TRUE(controller_->logging_in());
  // The answer comes from the embedded core in real time, so this waits instead of moving the
  // manual clock; 20 s is only the limit. The posted events run afterwards so that the steps
  // following the answer are done before the state is read.
  ASSERT_TRUE(test_wait::waitUntil([&] { return !controller_->logging_in(); }, 20s, "the sign-in answers"));
  test_wait::runPostedEvents();
  EXPECT_TRUE(PelorinStateManager::sharedInstance()->logged_in());
}

TEST_F(ControllerTest, withoutStoredCredentialsTheRegisterFormOpensAfterAMoment) {
  storeCredentials(QStringLiteral("nobody@example.org"), QString());  // an e-mail without a password
  make();
  EXPECT_FALSE(controller_->logging_in());
  // 299 ms and then 1 ms pin the delay to exactly 300 ms: nothing may be made before the last
  // millisecond.
  advance(299ms);
  EXPECT_EQ(takeLog(), QStringList{});
  advance(1ms);
  // A start makes the form with 0, the register form, whereas the sign-out tests expect 1, the
  // sign-in form.
  EXPECT_EQ(takeLog(), QStringList{"make login 0"});
  advance(200ms);
  EXPECT_EQ(shown(), PAPageKind::Login);
  EXPECT_TRUE(iconOpen());
}

TEST_F(ControllerTest, withoutASignInFormInTheProgramNothingOpensAndTheLogSaysSo) {
  // The factory now has no page to give, so the controller has to cope with getting none: neither
  // the panel nor the icon may be left marked open, and the log is where the cause shows.
  factory_.has_pages = false;
  vesk::log::Capture capture;
  make();
  openTheForm();
  EXPECT_FALSE(panelOpen());
  EXPECT_FALSE(iconOpen());
  EXPECT_TRUE(capture.contains("autologin failed"));
  EXPECT_TRUE(capture.contains("no sign-in form in this build"));
}

TEST_F(ControllerTest, storedCredentialsSignInAndRunTheStepsAfterIt) {
  const QString email = addUser(QStringLiteral("Ann"));
  storeCredentials(email, QStringLiteral("secret-pass"));
  // Marks the program as freshly updated. The sign-in then has to show the updated notice once and
  // set the preference back to "0", so that the next start stays quiet.
  PAUserPrefs::sharedInstance()->setPref(QStringLiteral("1"), PAPrefKeys::updated);
  make();
  EXPECT_TRUE(controller_->logging_in());
  EXPECT_FALSE(controller_->canUpdate()) << "not while signing in";
  ASSERT_TRUE(test_wait::waitUntil([&] { return !controller_->logging_in(); }, 20s, "the sign-in answers"));
  test_wait::runPostedEvents();
  EXPECT_TRUE(PelorinStateManager::sharedInstance()->logged_in());
  EXPECT_EQ(takeLog(), QStringList{"upload contacts"});
  EXPECT_EQ(delegate_.calls, QStringList{"background checks"});
  EXPECT_EQ(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::updated).toString(), QStringLiteral("0"));
  ASSERT_EQ(notices_->deliveries.size(), 1) << "the updated notice";
  // Well past the 300 ms after which a start without credentials opens the form, so a timer left
  // running would show here.
  advance(1s);
  EXPECT_FALSE(panelOpen()) << "no form after a successful sign-in";
}

// A sign-in that completes while the panel waits for the end of the wait for a tray (the
// program started from the menu, or the first launch's form) opens the people page, not the page
// it was asked with.
TEST_F(ControllerTest, aSignInDoneWhileThePanelWaitsForATrayOpensThePeoplePage) {
  // This has to be set before make(), because the controller looks for the tray while it is being
  // created.
  tray_->present = false;
  make();
  advance(300ms);
  EXPECT_EQ(takeLog(), QStringList{"make login 0"}) << "the form, waiting";
  EXPECT_FALSE(panelOpen());
  // Reports the success directly to the flow, without a sign-in at the core. The form has been
  // made by now but waits unseen for the tray.
  controller_->sign_in_flow()->onSuccessfulLogin();
  // Ends the wait for a tray. The panel now opens as a window, and its page must follow the new
  // sign-in state instead of the form that was asked for 300 ms after the start.
  advance(PelorinStatusBarIcon::kDockWait);
  advance(200ms);
  EXPECT_TRUE(panelOpen()) << "the panel asked for never opened";
  EXPECT_EQ(shown(), PAPageKind::Main);
  EXPECT_EQ(controller_->login_view_controller(), nullptr);
}

TEST_F(ControllerTest, eachSignInFailureHasItsAnswer) {
  struct Case {
    int32_t status;
    QString message;
    QStringList delegate_calls;
    int alerts;
  };
  // Each status has its own text in the form. Two do more: -888 also asks the delegate for an
  // update check, and -105 also raises an alert. The last row shows the text used for a status
  // without one of its own.
  const Case cases[] = {
      {-10101, "Email or password incorrect.", {}, 0},
      {-888, "Please update Pelorin.", {"check for update"}, 0},
      {-105, "You need to confirm your email, check your inbox.", {}, 1},
      {-14, "Pelorin is currently unavailable.", {}, 0},
      {-15, "Too many failed sign-ins. Try again in a few minutes.", {}, 0},
      {-16, "Pelorin and its service are of different versions. Update Pelorin.", {}, 0},
      {-1, "The service failed. Try again in a few minutes.", {}, 0},
      {-3, "Unknown login error.", {}, 0},
  };
  make();
  // The form is opened once and kept for all rows, so a "make login" in a row's log would mean
  // that a failure had replaced the form the user was typing in.
  openTheForm();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    takeLog();
    delegate_.calls.clear();
    alerts_.clear();
    controller_->sign_in_flow()->onUnsuccessfulLogin(PelorinStateResult(c.status));
    // What a failure sets off is partly queued, so the events run before the logs are compared.
    test_wait::runPostedEvents();
    EXPECT_EQ(takeLog(),
              (QStringList{"login mode 2", QStringLiteral("login error '%1' '' ''").arg(c.message)}));
    EXPECT_EQ(delegate_.calls, c.delegate_calls);
    EXPECT_EQ(alerts_.size(), c.alerts);
  }
  // The list was cleared for the last row, which raises no alert, so the default is returned.
  EXPECT_EQ(alerts_.value(0, QString()), QString());
}

TEST_F(ControllerTest, anEmailNotConfirmedAlertsWithItsTexts) {
  make();
  // No form is open here: the alert has to come from the failure itself. The recorded alert joins
  // its title and text with " / ".
  controller_->sign_in_flow()->onUnsuccessfulLogin(PelorinStateResult(-105));
  ASSERT_EQ(alerts_.size(), 1);
  EXPECT_EQ(alerts_.first(),
            QStringLiteral(
                "Email not confirmed / Please check your email inbox for an email from us asking to confirm "
                "your email address. This email may be in your spam folder."));
}

TEST_F(ControllerTest, alreadySignedInClosesTheFormAndDropsIt) {
  make();
  openTheForm();
  ASSERT_EQ(shown(), PAPageKind::Login);
  takeLog();
  // Status -102 means that a session already exists. It arrives as a failure but is handled as a
  // success: the form closes and is released, and the empty log below shows that no error text was
  // put into it.
  controller_->sign_in_flow()->onUnsuccessfulLogin(PelorinStateResult(-102));
  advance(200ms);
  EXPECT_FALSE(panelOpen());
  EXPECT_EQ(controller_->login_view_controller(), nullptr);
  EXPECT_EQ(takeLog(), QStringList{});
}

TEST_F(ControllerTest, facebookSignInIsUsedBeforeTheStoredPassword) {
  const QString email = addUser(QStringLiteral("Cid"));
  storeCredentials(email, QStringLiteral("secret-pass"));
  // Both ways of signing in are available, a stored password and this preference. The preference
  // wins, as the log shows the window being made and shown while no password sign-in runs.
  PAUserPrefs::sharedInstance()->setPref(QStringLiteral("1"), PAPrefKeys::facebook_connect);
  make();
  EXPECT_EQ(takeLog(), (QStringList{"make facebook window", "facebook window shown"}));
  EXPECT_FALSE(controller_->logging_in()) << "the window may still wait for the user";
  // The window reports a refusal. The user gets an alert, and the second that passes afterwards
  // shows that the controller does not open the sign-in form on top of it.
  controller_->facebookWindow(controller_->facebook_window(), PelorinFacebookError{"fb", 1, "denied"});
  ASSERT_EQ(alerts_.size(), 1);
  EXPECT_EQ(alerts_.first(),
            QStringLiteral("Unable to login with Facebook. / Ensure that you give Pelorin permission to "
                           "use your Facebook account."));
  advance(1s);
  EXPECT_FALSE(panelOpen());
}

TEST_F(ControllerTest, noAutomaticSignInWhileAnUpdateInstalls) {
  const QString email = addUser(QStringLiteral("Dee"));
  storeCredentials(email, QStringLiteral("secret-pass"));
  // The credentials are complete, so the update is the sole reason for not signing in. The
  // controller then goes the way of a start without credentials and offers the form after 300 ms.
  delegate_.updating = true;
  make();
  EXPECT_FALSE(controller_->logging_in());
  advance(300ms);
  EXPECT_EQ(takeLog(), QStringList{"make login 0"});
}

// Sign-out and connection ---------------------------------------------------------------------------

TEST_F(ControllerTest, signOutForgetsThePasswordAndTheWebSignInAndShowsTheSignInForm) {
  const QString email = addUser(QStringLiteral("Eve"));
  storeCredentials(email, QStringLiteral("secret-pass"));
  make();
  ASSERT_TRUE(test_wait::waitUntil([&] { return !controller_->logging_in(); }, 20s, "the sign-in answers"));
  test_wait::runPostedEvents();
  takeLog();
  PAUserPrefs::sharedInstance()->setPref(QStringLiteral("1"), PAPrefKeys::facebook_connect);
  // Sign-out has immediate effects, checked right below, and later ones: the preference and the
  // stored password go at once, while the form waits for the core's answer.
  controller_->logout(nullptr);
  test_wait::runPostedEvents();
  EXPECT_EQ(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::facebook_connect).toString(),
            QStringLiteral("0"));
  // Compared under accountKey(), the form in which the keychain stores an address; the address as
  // typed could be absent even if the password were still there.
  EXPECT_FALSE(keyring_->secrets().contains(PelorinKeychain::accountKey(email)));
  // Two clocks are at work: the core answers the sign-out in real time, and the form's delay runs
  // on the manual clock. Advancing inside the condition moves both until the form is made.
  ASSERT_TRUE(test_wait::waitUntil(
      [&] {
        advance(100ms);
        return factory_.log.contains("make login 1");
      },
      20s, "the sign-in form is made after the sign-out"));
  // The order counts: the web sign-in is forgotten and the settings are closed before the new form
  // appears.
  EXPECT_EQ(takeLog(), (QStringList{"forget web sign-in", "settings closed", "make login 1"}));
  advance(200ms);
  EXPECT_EQ(shown(), PAPageKind::Login);
}

// The form kept after a registration belongs to the session that ends: sign-out shows a fresh
// form in sign-in mode, not the register form with the last user's name.
TEST_F(ControllerTest, signOutAfterARegistrationShowsAFreshFormInSignInMode) {
  const QString email = addUser(QStringLiteral("Eve"));
  make();
  openTheForm();
  // The cast gives access to the mode that the fake form records, which the page interface used by
  // the controller does not tell the test.
  auto* registered = dynamic_cast<FakeLoginPage*>(controller_->login_view_controller());
  ASSERT_NE(registered, nullptr);
  ASSERT_EQ(registered->mode, PelorinLoginViewModeRegister);
  // The form's request signed the state in; it reports the registration.
  ASSERT_EQ(login(email), 1);
  // The controller keeps this form after the registration, which is what could bring it back at
  // sign-out.
  controller_->loginViewDoneRegister(registered);
  test_wait::runPostedEvents();
  takeLog();
  controller_->logout(nullptr);
  test_wait::runPostedEvents();
  ASSERT_TRUE(test_wait::waitUntil(
      [&] {
        advance(100ms);
        // This entry stands for a newly made form; showing the kept one again would leave the log
        // without it.
        return factory_.log.contains("make login 1");
      },
      20s, "the sign-in form is made after the sign-out"));
  advance(200ms);
  EXPECT_EQ(shown(), PAPageKind::Login);
  // The form is looked up again and not read through `registered`, because the sign-out has
  // replaced that one.
  auto* shown_form = dynamic_cast<FakeLoginPage*>(controller_->login_view_controller());
  ASSERT_NE(shown_form, nullptr);
  EXPECT_EQ(shown_form->mode, PelorinLoginViewModeLogin);
}

TEST_F(ControllerTest, aFailedSignOutStillShowsTheSignInForm) {
  make();
  openTheForm();
  // The form is closed first, so that its return below can be due to nothing but the failed
  // sign-out.
  controller_->navigator()->closeNotificationWindow();
  advance(200ms);
  takeLog();
  vesk::log::Capture capture;
  // A negative status is a failure. It is logged, but the user still ends at the sign-in form,
  // after the usual 300 ms and the fade.
  controller_->sign_in_flow()->logoutAndShowLoginCallback(PelorinStateResult(-1));
  advance(300ms);
  advance(200ms);
  EXPECT_TRUE(capture.contains("logout failed"));
  EXPECT_EQ(shown(), PAPageKind::Login);
}

// The controller's part of a kick-out: each lost connection hands one to the sign-in flow (whose
// own tests time the sign-in three seconds later), a merely retried one none.
TEST_F(ControllerTest, eachLostConnectionIsAKickOut) {
  make();
  openTheForm();
  PAUserPrefs::sharedInstance()->setPref(QStringLiteral("1"), PAPrefKeys::facebook_connect);
  vesk::log::Capture capture;
  auto lines = [&] {
    // Keeps what follows the first ">: " of a line, so the message is compared without the prefix
    // that the logger puts before it.
    QStringList texts;
    for (const auto& line : capture.lines("OSX.ApplicationController")) {
      texts << QString::fromStdString(line.text).section(QStringLiteral(">: "), 1);
    }
    return texts;
  };
  // The same report is sent twice to show that losses are not merged: two reports, two kick-outs.
  // The first false says not connected, the second that nothing is being retried.
  for (int i = 0; i < 2; ++i) {
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE),
        std::make_shared<PelorinConnectionStatus>(false, false, QString()));
  }
  EXPECT_EQ(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::facebook_connect).toString(),
            QStringLiteral("0"))
      << "no automatic Facebook sign-in after a kick-out";
  EXPECT_EQ(lines(), (QStringList{"user kicked out", "user kicked out"}));
  // Lets the flow's own delayed step pass and then empties the capture, so the lines checked
  // further down belong to the retry report alone.
  advance(3s);
  capture.clear();
  // A report that the connection is merely being retried changes nothing.
  platform::NotificationCenter::defaultCenter().post(
      QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE),
      std::make_shared<PelorinConnectionStatus>(false, true, QString()));
  advance(10s);
  EXPECT_EQ(lines(), QStringList{});
  EXPECT_EQ(shown(), PAPageKind::Login);
}

// Links and requests --------------------------------------------------------------------------------

// The controller's part: the connection's return releases what the router kept (whose own tests
// cover which requests wait and in what order they run).
TEST_F(ControllerTest, theConnectionReleasesTheRequestsMadeOffline) {
  make();
  openTheForm();
  controller_->navigator()->closeNotificationWindow();
  advance(200ms);
  // The request is made offline, so its files are kept. Clearing the log straight after means that
  // the composer seen below was made by the connection and not by the request.
  controller_->handleContextualSendFiles({"/tmp/a"});
  takeLog();
  setConnected(true);
  EXPECT_EQ(takeLog(), (QStringList{"make composer", "composer files [/tmp/a] user none"}));
  // The kept files are handed over once; if they stayed, the next connection would open the
  // composer with them again.
  EXPECT_TRUE(controller_->contextual_send_files().isEmpty());
}

TEST_F(ControllerTest, linksOfTheProgramAreReadAsTheirShapeSays) {
  struct Case {
    const char* link;
    const char* warning;  // nothing: no warning
    QStringList log;
  };
  const Case cases[] = {
      {"pelorin://open", nullptr, {"make people page"}},
      {"pelorin://send/user/abc/extra", "unknown link type: pelorin://send/user/abc/extra", {}},
      {"pelorin://send/friend/abc", "unknown destination in link: pelorin://send/friend/abc", {}},
      {"pelorin://share", "unknown action in link: pelorin://share", {}},
      {"https://example.org/send/user/abc", "unknown scheme in link: https://example.org/send/user/abc", {}},
  };
  make();
  // The links are read while connected, so that a request cannot be held back as an offline one
  // and leave an empty log for the wrong reason.
  setConnected(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    takeLog();
    vesk::log::Capture capture;
    controller_->handlePelorinLink(QString::fromLatin1(c.link));
    test_wait::runPostedEvents();
    EXPECT_EQ(takeLog(), c.log);
    if (c.warning) {
      EXPECT_TRUE(capture.contains(c.warning));
    }
  }
}

TEST_F(ControllerTest, aSendLinkOpensTheComposerForTheUserWithThatHandle) {
  make();
  setConnected(true);
  takeLog();
  vesk::log::Capture capture;
  // The answers are handed straight to the callback in place of the core. An id of 0 is an answer
  // without a user, and a negative status is a failed question; the log tells them apart, and
  // neither opens the composer.
  controller_->router()->linkHandleUserCallback(
      PelorinStateResult(1, std::make_shared<QVariantMap>(QVariantMap{{"handle", "abc"}, {"id", 0u}})));
  EXPECT_TRUE(capture.contains("link user not on Pelorin: abc"));
  controller_->router()->linkHandleUserCallback(PelorinStateResult(-1));
  EXPECT_TRUE(capture.contains("problem checking for link user id"));
  EXPECT_EQ(takeLog(), QStringList{});
  // A user this device does not know yet: the composer opens without a recipient.
  controller_->router()->linkHandleUserCallback(
      PelorinStateResult(1, std::make_shared<QVariantMap>(QVariantMap{{"handle", "abc"}, {"id", 4242u}})));
  EXPECT_EQ(takeLog(), (QStringList{"make composer", "composer files [] user none"}));
}

// The panel and the status item ---------------------------------------------------------------------

TEST_F(ControllerTest, theIconTogglesThePanelAndIgnoresAClickDuringTheClosingFade) {
  make();
  openTheForm();
  controller_->navigator()->closeNotificationWindow();
  advance(200ms);
  // Starts the count at zero, so that the tests below can say which clicks were counted.
  metrics_.clear();
  takeLog();
  auto click = [&] { tray_->icon->click(); };

  click();
  advance(200ms);
  EXPECT_EQ(shown(), PAPageKind::Login) << "signed out: the sign-in form";
  EXPECT_TRUE(iconOpen());
  EXPECT_EQ(metrics_.size(), 1);

  // The panel loses the focus to the tray first: it starts closing, then the click arrives.
  controller_->windowControllerWantsCloseWindow(controller_->window_controller());
  // 50 ms of the 200 ms fade have passed, so the click arrives while the panel is still closing.
  advance(50ms);
  click();
  advance(200ms);
  EXPECT_FALSE(panelOpen());
  EXPECT_FALSE(iconOpen()) << "the icon does not stay marked open";
  EXPECT_EQ(controller_->current_view_controller(), nullptr);
  // The click during the fade is not counted either; the one recorded is still the first click.
  EXPECT_EQ(metrics_.size(), 1);

  // Once the fade is over, the icon works as before: this click opens the panel and the next one
  // closes it, with nothing left over from the ignored click.
  click();
  advance(200ms);
  EXPECT_TRUE(panelOpen());
  click();
  advance(200ms);
  EXPECT_FALSE(panelOpen());
  EXPECT_FALSE(iconOpen());
}

// A desktop without a tray: the panel is a framed window wherever it is wanted, a notice says so
// once, a start from the menu shows it, and a tray that appears later takes the panel back.
TEST_F(ControllerTest, withoutATrayThePanelIsAWindowThatAStartFromTheMenuShowsUntilATrayAppears) {
  // With no tray at the start the controller does not give up at once: the form is due after 300
  // ms but is held until kDockWait has passed, because a tray may still appear.
  tray_->present = false;
  make();
  advance(300ms);
  EXPECT_FALSE(panelOpen()) << "the form came before the tray had its time";
  advance(PelorinStatusBarIcon::kDockWait);
  advance(200ms);
  ASSERT_TRUE(panelOpen()) << "no sign-in form without a tray";
  EXPECT_EQ(shown(), PAPageKind::Login);
  EXPECT_TRUE(controller_->window_controller()->framed());
  // The same widget serves both modes and has its window flags changed, so this pointer stays good
  // for the checks after the tray comes and goes.
  QWidget* window = controller_->window_controller()->window();
  EXPECT_EQ(window->windowType(), Qt::Window);
  EXPECT_FALSE(window->windowFlags() & Qt::FramelessWindowHint);
  ASSERT_EQ(notices_->deliveries.size(), 1);
  EXPECT_EQ(notices_->last().title, QStringLiteral("No system tray found"));
  // Stored as a preference, so the hint about the tray is remembered from one start to the next.
  EXPECT_EQ(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::no_tray_notice_shown).toString(),
            QStringLiteral("1"));
  // A click on the notice shows the panel's people page, in the window.
  notices_->activate(notices_->deliveries.first().id);
  advance(200ms);
  EXPECT_EQ(shown(), PAPageKind::Main);
  EXPECT_TRUE(controller_->window_controller()->framed());

  // An ordinary window: another window taking the focus leaves it open; Escape closes it.
  controller_->window_controller()->windowDidResignKey();
  advance(200ms);
  EXPECT_TRUE(panelOpen());
  controller_->window_controller()->notificationWindowGotEscapePressed(nullptr);
  advance(200ms);
  EXPECT_FALSE(panelOpen());

  // A start from the menu opens it again; another one while it is open leaves it open.
  for (int start = 0; start < 2; ++start) {
    // The second pass sends the request to an open panel. It must not act as a toggle, as a click
    // on the icon does.
    controller_->handleShowPanel();
    advance(200ms);
    EXPECT_TRUE(panelOpen()) << "start " << start;
  }

  // A tray appears: the icon docks and the open panel returns under it at once.
  tray_->appear();
  advance(200ms);
  EXPECT_FALSE(controller_->status_item()->windowed());
  EXPECT_TRUE(panelOpen());
  EXPECT_FALSE(controller_->window_controller()->framed());
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  // Still one: going back under the tray gives no reason to speak again.
  EXPECT_EQ(notices_->deliveries.size(), 1) << "the notice is said once";

  // The tray goes away: a frameless panel with no icon to open it from would be lost at the
  // first click elsewhere. The open panel becomes the window at once, and a notice says so.
  tray_->icon->undock();
  advance(200ms);
  EXPECT_TRUE(controller_->status_item()->windowed()) << "still in tray mode with no tray";
  EXPECT_TRUE(panelOpen());
  EXPECT_TRUE(controller_->window_controller()->framed());
  EXPECT_FALSE(window->windowFlags() & Qt::FramelessWindowHint);
  // The same loss of focus as earlier in the test. A panel under the tray closes at it, so staying
  // open shows that the change back to a window was complete.
  controller_->window_controller()->windowDidResignKey();
  advance(200ms);
  EXPECT_TRUE(panelOpen()) << "the window closed at a click elsewhere";
  // The stored no_tray_notice_shown does not silence this one: losing a tray that was there is
  // announced although the first hint was already given.
  ASSERT_EQ(notices_->deliveries.size(), 2) << "nothing said the tray went away";
  EXPECT_EQ(notices_->last().title, QStringLiteral("No system tray found"));
}

TEST_F(ControllerTest, theClickChoosesThePageByTheSignInState) {
  struct Case {
    const char* name;
    bool was_logged_in;
    bool still_trying;
    bool logging_in;
    PAPageKind page;
    QStringList log;
  };
  const Case cases[] = {
      {"never signed in", false, false, false, PAPageKind::Login, {}},
      {"retrying", false, true, false, PAPageKind::NotLoggedIn, {"make logging-in page 1"}},
  };
  make();
  openTheForm();
  // Every row starts from a closed panel, since a click on an open one would close it and show no
  // page.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_->navigator()->closeNotificationWindow();
    advance(200ms);
    setConnected(false, c.still_trying);
    takeLog();
    controller_->statusBarIconClicked(controller_->status_item());
    advance(200ms);
    EXPECT_EQ(shown(), c.page);
    // For the signed-out row the log stays empty because the form made by openTheForm() is shown
    // again; the retrying row has to make its page.
    EXPECT_EQ(takeLog(), c.log);
  }
  // Connected once: the people page.
  controller_->navigator()->closeNotificationWindow();
  advance(200ms);
  // From here on the state has been signed in, which is what turns the click from the form to the
  // people page.
  setConnected(true);
  takeLog();
  controller_->statusBarIconClicked(controller_->status_item());
  advance(200ms);
  EXPECT_EQ(shown(), PAPageKind::Main);
  EXPECT_TRUE(controller_->navigator()->notificationViewOpen());
}

// The drop target -----------------------------------------------------------------------------------

TEST_F(ControllerTest, theDropTargetOffersTheFavouritesAndOpensTheComposerWithTheDroppedFiles) {
  const QString file = dir_.filePath("report.pdf");
  const auto files = drop_target_test::urls({QUrl::fromLocalFile(file)});
  struct Case {
    const char* name;
    bool connected;
    bool composer_first;  // the panel shows a composer before the drag
    bool drop;
    QStringList log;
    PAPageKind page;
    QStringList metrics;
  };
  const QString dropped = QStringLiteral("composer files [%1] user none").arg(file);
  // On entering, the composer is made to carry the favourites overlay, and a drop makes a second
  // one for the files, hence "make composer" twice. If the panel already shows a composer, the
  // drag adds nothing and the drop goes into that composer. Offline, a drop changes no page but is
  // still counted as "add files".
  const Case cases[] = {
      {"drag entering", true, false, false, {"make composer", "favourites overlay"}, PAPageKind::Main, {}},
      {"drag entering offline", false, false, false, {}, PAPageKind::Main, {}},
      {"drag entering over the composer", true, true, false, {}, PAPageKind::Send, {}},
      {"drop",
       true,
       false,
       true,
       {"make composer", "favourites overlay", "make composer", dropped},
       PAPageKind::Send,
       {"add files"}},
      {"drop offline", false, false, true, {}, PAPageKind::Main, {"add files"}},
      {"drop on the composer", true, true, true, {dropped}, PAPageKind::Send, {"add files"}},
  };
  make();
  openTheForm();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row is prepared while connected, so that the people page and the composer can open, and
    // only then set to its own connection state.
    setConnected(true);
    controller_->navigator()->showNotifications();
    advance(200ms);
    if (c.composer_first) controller_->sendGotClicked(nullptr);
    advance(200ms);
    // Offline means retrying here: with the second value false the loss would count as a kick-out
    // and bring up the sign-in form.
    setConnected(c.connected, !c.connected);
    takeLog();
    metrics_.clear();
    // The target has to accept the drag in every row, offline too; otherwise an empty log could
    // simply mean that nothing reached the controller.
    ASSERT_TRUE(drop_target_test::dragOnto(controller_->drop_target(), *files, c.drop));
    advance(200ms);
    EXPECT_EQ(takeLog(), c.log);
    EXPECT_EQ(shown(), c.page);
    EXPECT_EQ(metrics_, c.metrics);
  }
}

TEST_F(ControllerTest, aDragBackOverTheTargetKeepsTheFlowWhoseOverlayShows) {
  make();
  openTheForm();
  setConnected(true);
  // The panel is closed so that the flow made by the drag is the overlay's own and not a composer
  // on show.
  controller_->navigator()->closeNotificationWindow();
  advance(200ms);
  takeLog();
  controller_->statusBarIconDragEntered(controller_->drop_target());
  auto* flow = static_cast<FakeSendController*>(controller_->general_send_controller());
  ASSERT_NE(flow, nullptr);
  ASSERT_TRUE(flow->favouritesOpen());
  // The drag left the target and came back while the overlay was showing. The overlay is shown
  // again on the same flow, so the log has two overlays but one composer.
  controller_->statusBarIconDragEntered(controller_->drop_target());
  EXPECT_EQ(controller_->general_send_controller(), flow);
  EXPECT_EQ(takeLog(), (QStringList{"make composer", "favourites overlay", "favourites overlay"}));

  // Once the overlay has gone, the next drag starts a new flow.
  flow->favourites_open = false;
  // With the overlay gone the old flow is no longer reused, and the log holds a new "make
  // composer".
  controller_->statusBarIconDragEntered(controller_->drop_target());
  EXPECT_EQ(takeLog(), (QStringList{"make composer", "favourites overlay"}));
  EXPECT_FALSE(panelOpen()) << "the overlay is no page of the panel";
}

TEST_F(ControllerTest, theTrayMenuShowsTheDropTargetAndTheOverlayHangsUnderIt) {
  make();
  openTheForm();
  // The tests below hold on to the two actions by their position, so the count and the texts are
  // checked first.
  QMenu* menu = controller_->status_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(tray_->icon->menu, menu) << "the icon's right click opens it";
  ASSERT_EQ(menu->actions().size(), 2);
  QAction* pin = menu->actions()[0];
  QAction* while_dragging = menu->actions()[1];
  EXPECT_EQ(pin->text(), QStringLiteral("Show drop target"));
  EXPECT_EQ(while_dragging->text(), QStringLiteral("Show drop target while dragging"));
  EXPECT_TRUE(pin->isCheckable() && while_dragging->isCheckable());
  EXPECT_FALSE(pin->isChecked());
  EXPECT_TRUE(while_dragging->isChecked() && while_dragging->isEnabled()) << "on by default";

  PelorinDropTarget* target = controller_->drop_target();
  EXPECT_FALSE(target->isVisible());
  // With the target hidden, the panel and the overlay both take their position from the icon.
  // Further down, with the target visible, both have to move to its midpoint together.
  EXPECT_EQ(controller_->navigator()->statusBarIconMiddle(),
            controller_->sendControllerWantsMidpoint(nullptr));

  pin->trigger();
  EXPECT_TRUE(target->isVisible()) << "at once";
  EXPECT_TRUE(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::drop_target_pinned).toBool());
  EXPECT_EQ(controller_->navigator()->statusBarIconMiddle(), target->midpoint());
  EXPECT_EQ(controller_->sendControllerWantsMidpoint(nullptr), target->midpoint());
  // Unpinning does not hide the target in the same moment, so the clock moves on before the check.
  pin->trigger();
  advance(1000ms);
  EXPECT_FALSE(target->isVisible());

  // Off while dragging: a drag on the desktop no longer brings it up.
  while_dragging->trigger();
  // The watcher reports a drag while the setting is off, and the target must stay hidden. The same
  // report is made again after switching it on, which shows that the change takes effect without a
  // restart.
  drag_watcher_->setDragging(true);
  test_wait::runPostedEvents();
  EXPECT_FALSE(target->isVisible());
  drag_watcher_->setDragging(false);
  while_dragging->trigger();
  drag_watcher_->setDragging(true);
  test_wait::runPostedEvents();
  EXPECT_TRUE(target->isVisible());
  drag_watcher_->setDragging(false);

  // The menu shows what the preferences say when it opens.
  PAUserPrefs::sharedInstance()->setPref(true, PAPrefKeys::drop_target_pinned);
  PAUserPrefs::sharedInstance()->setPref(false, PAPrefKeys::drop_target_while_dragging);
  // The preferences were changed without going through the actions, so the check marks are out of
  // date until the menu is about to open. The signal is sent by hand because the menu is never
  // shown here.
  emit menu->aboutToShow();
  EXPECT_TRUE(pin->isChecked());
  EXPECT_FALSE(while_dragging->isChecked());
}

TEST_F(ControllerTest, canUpdateFollowsThePanelsReports) {
  make();
  // Updating is allowed while no panel is open and no sign-in runs. An open panel blocks it, and
  // closing it has to allow it again, or an update would never come through after the first use.
  EXPECT_TRUE(controller_->canUpdate());
  openTheForm();
  EXPECT_FALSE(controller_->canUpdate()) << "the form is shown";
  controller_->navigator()->closeNotificationWindow();
  advance(200ms);
  EXPECT_TRUE(controller_->canUpdate());
}

TEST_F(ControllerTest, theProtocolsAnswersOpenThePagesTheyName) {
  struct Case {
    const char* name;
    bool connected;
    std::function<void(PAMainController&)> act;
    QStringList log;
    PAPageKind page;  // Other: the panel is closed afterwards
    QStringList metrics;
  };
  // The id shows up in the expected logs as "user 7" and "conversation 7", which proves that this
  // user was passed on.
  auto user = PelorinUser::create({.id_ = 7, .fullname = QStringLiteral("Ann Lee")});
  // Each row calls one answer that a page, window or notice gives the controller, and names what
  // must follow. Two rows differ by the connection alone: the composer for a user leads to the
  // offline page when offline and is not even made, while "composer offline" makes the composer
  // first and shows the offline page afterwards. The transfer 999 does not exist, so its notice
  // leaves the people page as it is.
  const Case cases[] = {
      {"people page back from the offline page",
       true,
       [](PAMainController& c) { c.noConnectionViewWantsBack(nullptr); },
       {"make people page"},
       PAPageKind::Main,
       {}},
      {"conversation back",
       true,
       [](PAMainController& c) { c.conversationViewWantsBack(nullptr); },
       {"make people page"},
       PAPageKind::Main,
       {}},
      {"composer for a user, connected",
       true,
       [user](PAMainController& c) { c.conversationView(nullptr, user); },
       {"make composer", "composer files [] user 7"},
       PAPageKind::Send,
       {}},
      {"composer for a user, offline",
       false,
       [user](PAMainController& c) { c.conversationView(nullptr, user); },
       {"make offline page"},
       PAPageKind::NoConnection,
       {}},
      {"user clicked",
       true,
       [user](PAMainController& c) { c.userGotClicked(user); },
       {"make conversation 7"},
       PAPageKind::Conversation,
       {}},
      {"send clicked",
       true,
       [](PAMainController& c) { c.sendGotClicked(nullptr); },
       {"make composer", "composer for a transfer"},
       PAPageKind::Send,
       {}},
      {"make link clicked",
       true,
       [](PAMainController& c) { c.makeLinkGotClicked(nullptr); },
       {"make composer", "composer for a link"},
       PAPageKind::Send,
       {}},
      {"composer offline",
       false,
       [](PAMainController& c) { c.sendGotClicked(nullptr); },
       {"make composer", "composer for a transfer"},
       PAPageKind::NoConnection,
       {}},
      {"composer back",
       true,
       [](PAMainController& c) { c.sendControllerWantsBack(nullptr); },
       {"make people page"},
       PAPageKind::Main,
       {}},
      {"composer close",
       true,
       [](PAMainController& c) { c.sendControllerWantsClose(nullptr); },
       {},
       PAPageKind::Other,
       {}},
      {"settings, connected",
       true,
       [](PAMainController& c) { c.settings(nullptr); },
       {"settings shown"},
       PAPageKind::Other,
       {"open preferences"}},
      {"settings, offline",
       false,
       [](PAMainController& c) { c.settings(nullptr); },
       {},
       PAPageKind::Main,
       {"open preferences"}},
      {"report a problem",
       true,
       [](PAMainController& c) { c.reportAProblem(nullptr); },
       {"make report window", "report shown"},
       PAPageKind::Other,
       {}},
      {"registered",
       true,
       [](PAMainController& c) { c.loginViewDoneRegister(nullptr); },
       {"make people page"},
       PAPageKind::Main,
       {}},
      {"form closed",
       true,
       [](PAMainController& c) { c.loginViewWantsClose(nullptr); },
       {},
       PAPageKind::Other,
       {}},
      {"link notice clicked",
       true,
       [](PAMainController& c) { c.desktopNotifierHadClickNotificationForLinkId(nullptr, 9); },
       {"make links page"},
       PAPageKind::Main,
       {}},
      {"updated notice clicked",
       true,
       [](PAMainController& c) { c.desktopNotifierHadClickApplicationUpdatedNotification(nullptr); },
       {"make people page"},
       PAPageKind::Main,
       {}},
      {"notice of a transfer that no longer exists",
       true,
       [](PAMainController& c) { c.desktopNotifierHadClickNotificationForTransactionId(nullptr, 999); },
       {},
       PAPageKind::Main,
       {}},
  };
  make();
  openTheForm();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Offline here means retrying: a connection lost for good would sign in again.
    setConnected(c.connected, !c.connected);
    // Each case starts from the people page.
    controller_->navigator()->showNotifications();
    advance(200ms);
    // Stops the test if a row left the panel in another state, because the following checks
    // compare against this starting page.
    ASSERT_EQ(shown(), PAPageKind::Main);
    takeLog();
    metrics_.clear();
    c.act(*controller_);
    advance(200ms);
    EXPECT_EQ(takeLog(), c.log);
    EXPECT_EQ(shown(), c.page);
    // Other must mean a closed panel and not an open one with an unknown page, so the two are
    // compared separately.
    EXPECT_EQ(panelOpen(), c.page != PAPageKind::Other);
    EXPECT_EQ(metrics_, c.metrics);
    if (c.page == PAPageKind::Other) {
      controller_->navigator()->closeNotificationWindow();
      advance(200ms);
    }
  }
}

TEST_F(ControllerTest, quitRequestsEndInTheDelegatesTermination) {
  const std::function<void(PAMainController&)> quits[] = {
      [](PAMainController& c) { c.quit(nullptr); },
      [](PAMainController& c) { c.notLoggedInViewWantsQuit(nullptr); },
      [](PAMainController& c) { c.loginViewWantsCloseAndQuit(nullptr); },
  };
  // Every way of quitting gets a fresh controller, since the one before has already shut itself
  // down.
  for (const auto& quit : quits) {
    delegate_.calls.clear();
    make();
    openTheForm();
    ASSERT_TRUE(panelOpen());
    quit(*controller_);
    // The features' threads end before the framework stops and the process goes.
    EXPECT_EQ(delegate_.calls, (QStringList{"stop background work", "terminate"}));
    // The clock is not moved after the quit, so a panel that still had to fade would be visible
    // here.
    EXPECT_FALSE(controller_->window_controller()->window()->isVisible()) << "closed without a fade";
    EXPECT_TRUE(controller_->status_item()->hidden());
    // Quitting takes down the shared stay-awake manager. It is set up again below without a
    // delegate so that the next pass finds one; make() then enters the new controller as its
    // delegate.
    EXPECT_EQ(controller_->stay_awake_manager(), nullptr);
    EXPECT_TRUE(controller_->quitting());
    PelorinStayAwakeManager::setUpInstanceWithDelegate(
        nullptr, {std::make_shared<platform::RecordingSleepInhibitor>(),
                  std::make_shared<platform::FakePowerSource>(), PAUserPrefs::sharedInstance()});
  }
}

TEST_F(ControllerTest, settingsAnswersGoToTheLoginItemsStayAwakeAndUpdater) {
  make();
  EXPECT_TRUE(controller_->pelorinInLoginItems(nullptr));
  // Switching off removes the entry made at the first launch, and switching on writes a new one,
  // so exactly one is left to be examined.
  controller_->setPelorinInLoginItems(nullptr, false);
  EXPECT_FALSE(controller_->pelorinInLoginItems(nullptr));
  controller_->setPelorinInLoginItems(nullptr, true);
  ASSERT_EQ(autostart_->entries().size(), 1);
  // The start at log-in shows no panel by itself (a start from the menu does).
  EXPECT_EQ(autostart_->entries().first().value(1), QStringLiteral("--background"));
  controller_->setStayAwake(nullptr, true);
  EXPECT_TRUE(controller_->stayAwake(nullptr));
  controller_->setStayAwake(nullptr, false);
  EXPECT_FALSE(controller_->stayAwake(nullptr));
  // The settings and the sign-in form each have their own request for an update check, and both
  // have to reach the delegate.
  controller_->checkForUpdate(nullptr);
  controller_->loginViewWantsCheckForUpdate(nullptr);
  EXPECT_EQ(delegate_.calls, (QStringList{"check for update", "check for update"}));
  EXPECT_FALSE(controller_->stayAwakeManagerWantsActiveTransactions(nullptr));
}

TEST_F(ControllerTest, theReportWindowIsMadeOnceAndDroppedWhenDone) {
  make();
  controller_->loginViewWantsReportProblem(nullptr);
  controller_->loginViewWantsReportProblem(nullptr);
  // Two requests, one window: the second brings back the window that is already there.
  EXPECT_EQ(takeLog().count("make report window"), 1);
  controller_->reportProblemControllerDone(controller_->report_problem_controller());
  // The pointer is cleared inside the call, before the event loop turns, so a request made at once
  // cannot get the finished window. The next request makes a new one, as the log at the end shows.
  EXPECT_EQ(controller_->report_problem_controller(), nullptr);
  test_wait::runPostedEvents();
  controller_->reportAProblem(nullptr);
  EXPECT_EQ(takeLog(), (QStringList{"report closed", "make report window", "report shown"}));
}

TEST_F(ControllerTest, aLinkFromTheListIsCopiedWithItsNotice) {
  make();
  PelorinLinkTransaction::Init init;
  init.id_ = 5;
  init.link = QStringLiteral("https://example.org/l/5");
  auto link = PelorinLinkTransaction::create(init);
  controller_->copyLinkToClipboard(link);
  EXPECT_EQ(clipboard_->copied(), QStringList{"https://example.org/l/5"});
  EXPECT_EQ(notices_->deliveries.size(), 1) << "the copied notice";
  // A null link is ignored: the list still holds the one address copied before.
  controller_->copyLinkToClipboard(nullptr);
  EXPECT_EQ(clipboard_->copied().size(), 1);
}

TEST_F(ControllerTest, theSentSoundFollowsTheSoundsSetting) {
  make();
  auto& center = platform::NotificationCenter::defaultCenter();
  // Both kinds of new transfer, a link and one to a person, play the same sound. The third report
  // comes with sounds switched off and adds nothing, which leaves two in the list.
  center.post(QString::fromLatin1(PELORIN_LINK_TRANSACTION_CREATED_NOTIFICATION));
  center.post(QString::fromLatin1(PELORIN_PEER_TRANSACTION_CREATED_NOTIFICATION));
  PelorinSoundsManager::setSoundsEnabled(false);
  center.post(QString::fromLatin1(PELORIN_PEER_TRANSACTION_CREATED_NOTIFICATION));
  // The setting is static and would outlast this test, so it is switched back on before the
  // results are read.
  PelorinSoundsManager::setSoundsEnabled(true);
  EXPECT_EQ(sounds_->played(), (QStringList{"/sounds/sound_sent.wav", "/sounds/sound_sent.wav"}));
}

}  // namespace
