/*
 * Drives the sign-in form as a user would, by keys and clicks, and checks what it shows, stores
 * and tells its owner. Requests go through the real manager to an embedded core, where a test can
 * inject a status for the next call or install a Facebook verifier. LoginServicesScope stands in
 * for the keyring, web login, link opening, metrics and alerts, and the recording delegate keeps
 * the owner's calls in order. Animations and delayed focus move only when a test advances the
 * clock, whereas requests end in real time and are waited for.
 */
#include "LoginTestSupport.h"

#include "PelorinLogin/PelorinFacebookWindowController.h"
#include "PelorinLogin/PelorinLoginViewController.h"
#include "PelorinLogin/PelorinLoginViews.h"

#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PAServiceWebHost.h"
#include "PelorinApp/PAWindowController.h"

#include <ExtraFixture.h>

#include <platform/MainThread.h>

#include <vesk/log_capture.h>
#include <vorn/testing.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

using login_test::LoginServicesScope;
using login_test::RecordingLoginDelegate;
using test_wait::waitUntil;
using namespace std::chrono_literals;

// The delegate lives in the fixture and the forms in the test bodies, so a form is gone before the
// delegate it points to.
class LoginForm : public extra_test::ExtraFixture {
 protected:
  // Animations and delayed calls run on the fixture's manual clock.
  void SetUp() override {
    extra_test::ExtraFixture::SetUp();
    // Without an installed driver there is nothing to switch over, and the step is skipped.
    if (auto* driver = platform::AnimationDriver::installed()) driver->followClock();
  }
  void advance(std::chrono::milliseconds by) { pa_test::advance(*clock_, by); }

  std::unique_ptr<PelorinLoginViewController> makeForm(PelorinLoginViewMode mode) {
    auto form = std::make_unique<PelorinLoginViewController>(&delegate_, mode);
    form->show();
    return form;
  }

  static void type(QLineEdit* field, const QString& text) {
    // The field is emptied first because a failed attempt keeps its text, and several tests submit
    // the same form again. The text then arrives as key events, as it would from a user.
    field->clear();
    QTest::keyClicks(field, text);
  }

  // Clicks the action button and waits for the request to end (the form idle again or the
  // delegate told).
  void submit(PelorinLoginViewController& form) {
    // A disabled button swallows this click, so the form has to be idle with its button enabled
    // when this is called.
    QTest::mouseClick(form.action_button(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !form.running(); }, 20s, "the request answers"));
    // Work posted while the answer was handled has to run before the caller looks at the form or
    // the delegate.
    test_wait::runPostedEvents();
  }

  std::optional<QString> storedPassword(const QString& email) {
    std::optional<QString> answer;
    // The flag is separate from the answer because an empty optional is itself an answer: no
    // password is stored for the account.
    bool answered = false;
    PelorinKeychain::sharedInstance()->passwordForAccount(email, [&](std::optional<QString> password) {
      answer = password;
      answered = true;
    });
    EXPECT_TRUE(waitUntil([&] { return answered; }, 20s, "the keyring answers"));
    return answer;
  }

  static QString pref(const PAPrefKey& key) {
    // An unset preference reads as an empty string here; a test that must tell unset from empty
    // asks the stored value itself whether it is valid.
    return PAUserPrefs::sharedInstance()->prefsForKey(key).toString();
  }

  LoginServicesScope services_;
  RecordingLoginDelegate delegate_;
};

TEST_F(LoginForm, registeringByTypingStoresTheCredentialsAndTellsTheOwner) {
  auto form = makeForm(PelorinLoginViewModeRegister);
  // The process id keeps the address apart from those of other test processes.
  const QString email = QStringLiteral("ada.%1@example.org").arg(QCoreApplication::applicationPid());
  type(form->fullname(), QStringLiteral("Ada Lovelace"));
  // Spaces and a line end around the address are trimmed and written back before it is sent.
  type(form->email_address(), QStringLiteral("  ") + email + QStringLiteral(" "));
  type(form->password(), QStringLiteral("analytical-engine"));
  submit(*form);

  EXPECT_EQ(delegate_.calls, QStringList{QStringLiteral("doneRegister")});
  EXPECT_EQ(pref(PAPrefKeys::user_email), email);
  // "0" records that the account came by the e-mail road; a Facebook sign-in writes "1".
  EXPECT_EQ(pref(PAPrefKeys::facebook_connect), QStringLiteral("0"));
  // The password is looked up under the trimmed address, so this also fails if the spaces had
  // become part of the account name.
  EXPECT_EQ(storedPassword(email), QStringLiteral("analytical-engine"));
  // Success empties the fields, while a failure keeps what was typed.
  EXPECT_TRUE(form->email_address()->text().isEmpty());
  EXPECT_TRUE(form->password()->text().isEmpty());
  // The form is usable again: the owner keeps it after a registration.
  EXPECT_TRUE(form->action_button()->isEnabled());
  EXPECT_TRUE(form->fullname()->isEnabled());
  EXPECT_TRUE(form->email_address()->isEnabled());
  EXPECT_TRUE(form->password()->isEnabled());
  // The session is ended so that the next sign-in is an ordinary one and not an attempt while
  // already signed in.
  logout();

  // Signing in again updates the item already there.
  auto login = makeForm(PelorinLoginViewModeLogin);
  type(login->email_address(), email);
  type(login->password(), QStringLiteral("analytical-engine"));
  submit(*login);
  EXPECT_EQ(delegate_.calls.last(), QStringLiteral("doneLogin"));
  EXPECT_EQ(storedPassword(email), QStringLiteral("analytical-engine"));
  // One secret after a registration and a sign-in shows that the same account did not get a second
  // item.
  EXPECT_EQ(services_.ring->secrets().size(), 1);
}

// The footer shows the program's one version, the one the gear menu shows too.
TEST_F(LoginForm, theFooterShowsTheProgramsVersion) {
  // The version is written out here, so this text has to change together with the program's
  // version.
  auto form = makeForm(PelorinLoginViewModeLogin);
  EXPECT_EQ(form->version()->text(), QStringLiteral("v0.9.44"));
}

TEST_F(LoginForm, badInputsAreRefusedBeforeAnyRequestAndTheFormStaysUsable) {
  struct Case {
    PelorinLoginViewMode mode;
    QString fullname;
    QString email;
    QString password;
    QString error;
  };
  // Each case names the first check that should stop it. The second one has both a bad address and
  // an empty password, and the address decides the message.
  const Case cases[] = {
      {PelorinLoginViewModeLogin,
       {},
       QStringLiteral("not-an-address"),
       QStringLiteral("pw"),
       QStringLiteral("Please enter a valid email address.")},
      // The address is checked before the password.
      {PelorinLoginViewModeLogin,
       {},
       QStringLiteral("bad"),
       {},
       QStringLiteral("Please enter a valid email address.")},
      {PelorinLoginViewModeLogin,
       {},
       QStringLiteral("a@example.org"),
       {},
       QStringLiteral("Please enter your password.")},
      {PelorinLoginViewModeRegister, QStringLiteral("Al"), QStringLiteral("a@example.org"),
       QStringLiteral("pw"), QStringLiteral("Please enter a name with at least 3 characters")},
  };
  for (const Case& c : cases) {
    // Each case gets a new form, so no message or text of the previous case can satisfy the
    // checks.
    auto form = makeForm(c.mode);
    if (c.mode == PelorinLoginViewModeRegister) type(form->fullname(), c.fullname);
    type(form->email_address(), c.email);
    type(form->password(), c.password);
    QTest::mouseClick(form->action_button(), Qt::LeftButton);
    test_wait::runPostedEvents();
    // The form is idle right after the click, without any wait: the input was refused before a
    // request was made.
    EXPECT_FALSE(form->running());
    EXPECT_EQ(form->error_message()->text(), c.error);
    EXPECT_TRUE(form->error_message()->isVisibleTo(form.get()));
    // The version stays visible beside the message; an error does not take the footer's place.
    EXPECT_TRUE(form->version()->isVisibleTo(form.get()));
    EXPECT_TRUE(form->action_button()->isEnabled());
    EXPECT_TRUE(form->email_address()->isEnabled());
    EXPECT_TRUE(form->password()->isEnabled());
    EXPECT_EQ(form->email_address()->text(), c.email) << "the entered text stays";
    EXPECT_EQ(form->password()->text(), c.password);
  }
  EXPECT_TRUE(delegate_.calls.isEmpty());

  // Three characters pass the name check and reach the service.
  auto form = makeForm(PelorinLoginViewModeRegister);
  // Two letters and a space count as three characters, so the name is measured without trimming,
  // while "Al" with two fails above.
  type(form->fullname(), QStringLiteral("Bo "));
  type(form->email_address(), QStringLiteral("bo.%1@example.org").arg(QCoreApplication::applicationPid()));
  type(form->password(), QStringLiteral("pw-of-bo"));
  submit(*form);
  EXPECT_EQ(delegate_.calls, QStringList{QStringLiteral("doneRegister")});
}

TEST_F(LoginForm, whileARequestRunsTheFormIgnoresClicksAndSendsOnlyOneRequest) {
  const auto user = addUser(QStringLiteral("Grace Hopper"));
  auto form = makeForm(PelorinLoginViewModeLogin);
  type(form->email_address(), user.email);
  type(form->password(), user.password);
  framework_test::Gate gate;
  // The gate's body occupies the manager's queue, so the sign-in sent after it has to wait and the
  // form stays in its running state for as long as the test needs.
  manager()->_addOperation(gate.body(), PelorinResultHandler());
  // The click must come after the gate has been entered, or the sign-in might not be held up
  // behind it.
  gate.waitEntered();

  QTest::mouseClick(form->action_button(), Qt::LeftButton);
  ASSERT_TRUE(form->running());
  // The panel may close on a lost focus while a request runs; once the form is idle again this
  // turns false.
  EXPECT_TRUE(form->closeOnFocusLost());
  EXPECT_FALSE(form->action_button()->isEnabled());
  EXPECT_FALSE(form->email_address()->isEnabled());
  EXPECT_FALSE(form->password()->isEnabled());
  // Direct calls get past the disabled button, so they test the guards inside the handlers and not
  // just the state of the widgets.
  form->actionButtonClicked();
  form->registerTabClicked();
  EXPECT_EQ(form->mode(), PelorinLoginViewModeLogin);
  // The same handler has two meanings: "close" while a request runs, and "quit" when the form is
  // idle, as the end of this test shows.
  form->closeButtonClicked();
  EXPECT_EQ(delegate_.calls, QStringList{QStringLiteral("close")}) << "closing only closes the panel";

  gate.open();
  ASSERT_TRUE(waitUntil([&] { return !form->running(); }, 20s, "the request answers"));
  test_wait::runPostedEvents();
  // The queue is run empty so that a second request, had one slipped through, would have added its
  // own "doneLogin" to the list.
  flushQueue();
  EXPECT_EQ(delegate_.calls, (QStringList{QStringLiteral("close"), QStringLiteral("doneLogin")}));
  EXPECT_FALSE(form->closeOnFocusLost());
  form->closeButtonClicked();
  EXPECT_EQ(delegate_.calls.last(), QStringLiteral("quit"));
}

TEST_F(LoginForm, eachFailedStatusShowsItsMessageAndAlreadySignedInCountsAsDone) {
  const auto user = addUser(QStringLiteral("Edsger Dijkstra"));
  struct Case {
    int status;
    QString message;
  };
  // The statuses with a text of their own come first; -3 has none and falls through to the general
  // message with its number.
  const Case cases[] = {
      {-10101, QStringLiteral("Login/Password don't match.")},
      {-888, QStringLiteral("Please update Pelorin.")},
      {-14, QStringLiteral("Our Server is down. Thanks for being patient.")},
      {-15, QStringLiteral("Too many failed sign-ins. Try again in a few minutes.")},
      {-16, QStringLiteral("Pelorin and its service are of different versions. Update Pelorin.")},
      {-1, QStringLiteral("The service failed. Try again in a few minutes.")},
      {-105, QStringLiteral("Your email has not been confirmed.")},
      {-3, QStringLiteral("Unknown login error: -3")},
  };
  // One form serves all the rounds, so each failure also has to leave it fit for the next attempt.
  auto form = makeForm(PelorinLoginViewModeLogin);
  for (const Case& c : cases) {
    type(form->email_address(), user.email);
    type(form->password(), user.password);
    // The credentials are correct, so the injected status alone makes the sign-in fail. It applies
    // to the next call only and must be set again in each round, before the form is submitted.
    vorn::testing::fail_next(core(), "vorn_login", c.status);
    submit(*form);
    EXPECT_EQ(form->error_message()->text(), c.message);
    EXPECT_TRUE(form->email_address()->isEnabled());
    EXPECT_EQ(form->password()->text(), user.password) << "a failure keeps what was typed";
    // Of these statuses only -105 opens an alert in addition to the message in the form.
    EXPECT_EQ(LoginServicesScope::alerts().size(), c.status == -105 ? 1 : 0) << c.status;
    if (c.status == -105) {
      EXPECT_EQ(LoginServicesScope::alerts().first()->text(), QStringLiteral("Email not confirmed"));
      EXPECT_TRUE(LoginServicesScope::alerts().first()->informativeText().startsWith(
          QStringLiteral("Please check your email inbox")));
    }
    // Alerts are closed in each round, or the one for -105 would be counted in the round after it.
    LoginServicesScope::closeAlerts();
  }
  EXPECT_TRUE(delegate_.calls.isEmpty());
  // Nothing may reach the keyring from a failed attempt, even though the password typed was the
  // right one.
  EXPECT_TRUE(services_.ring->secrets().isEmpty());

  // When the service names its wait, the form says when to try again.
  for (const auto& [wait, message] : std::vector<std::pair<uint32_t, QString>>{
           {45, QStringLiteral("Too many failed sign-ins. Try again in a minute.")},
           {61, QStringLiteral("Too many failed sign-ins. Try again in 2 minutes.")},
           {300, QStringLiteral("Too many failed sign-ins. Try again in 5 minutes.")}})
    EXPECT_EQ(PelorinLoginViewController::_errorFromStatus(-15, wait), message) << wait;

  // -102: the owner hears "done" and nothing is stored; the fields stay disabled.
  type(form->email_address(), user.email);
  type(form->password(), user.password);
  vorn::testing::fail_next(core(), "vorn_login", -102);
  submit(*form);
  // The injected -102 is a failed status, yet the owner hears the same call as after a real
  // sign-in.
  EXPECT_EQ(delegate_.calls, QStringList{QStringLiteral("doneLogin")});
  EXPECT_FALSE(form->email_address()->isEnabled());
  // The address preference is written only on the ordinary success road, so it is still unset
  // here.
  EXPECT_TRUE(pref(PAPrefKeys::user_email).isEmpty());
  test_wait::runPostedEvents();
  EXPECT_TRUE(services_.ring->secrets().isEmpty());
}

TEST_F(LoginForm, aFacebookSignInStoresOnlyTheFacebookRoadEvenWhenAnEmailAttemptFailedMeanwhile) {
  vorn::testing::set_facebook_verifier(
      core(), [](const std::string& token) -> std::optional<vorn::testing::FacebookIdentity> {
        // The verifier knows the token only with its "%2B"; had the form or the controller decoded
        // it to "+", the sign-in would be refused.
        if (token != "fb-token%2B1") return std::nullopt;
        return vorn::testing::FacebookIdentity{"fb-42", "Face Book", "face.book@example.org"};
      });
  // An address from an earlier sign-in is put in place so that the end of the test can see whether
  // either road overwrote it.
  PAUserPrefs::sharedInstance()->setPref(QStringLiteral("keep@example.org"), PAPrefKeys::user_email);
  auto form = makeForm(PelorinLoginViewModeLogin);
  form->facebookClicked();
  // The scope holds a web login only after the form has started one, so the lines that use it
  // depend on this check.
  ASSERT_TRUE(services_.web_login);
  EXPECT_FALSE(form->facebook_button()->isEnabled());
  EXPECT_FALSE(form->action_button()->isEnabled());

  // Meanwhile the user switches tabs and a wrong e-mail sign-in fails.
  form->registerTabClicked();
  // Switching tabs makes the action button usable again while the Facebook window is still open;
  // without that the click in submit would do nothing.
  form->loginTabClicked();
  type(form->email_address(), QStringLiteral("someone@example.org"));
  type(form->password(), QStringLiteral("wrong-password"));
  // This failure must not end or mark the Facebook attempt, whose answer comes later.
  submit(*form);
  EXPECT_EQ(form->error_message()->text(), QStringLiteral("Login/Password don't match."));

  // The redirect brings the token; the embedded core signs the Facebook identity in.
  const QUrl redirect = services_.web_login->redirect;
  // The address is joined and parsed in encoded form, which carries the token's percent sequence
  // through unchanged.
  services_.web_login->events.navigated(
      QUrl::fromEncoded(redirect.toEncoded() + "#access_token=fb-token%2B1&expires_in=5"));
  ASSERT_TRUE(waitUntil([&] { return !delegate_.calls.isEmpty(); }, 20s, "the Facebook sign-in answers"));
  test_wait::runPostedEvents();
  // The form stands in sign-in mode, yet the owner hears "doneRegister": on this road the call
  // does not follow the selected tab.
  EXPECT_EQ(delegate_.calls, QStringList{QStringLiteral("doneRegister")});
  EXPECT_EQ(pref(PAPrefKeys::facebook_connect), QStringLiteral("1"));
  // The identity has an address of its own, but the preference keeps the earlier one: the Facebook
  // road writes only its own preference.
  EXPECT_EQ(pref(PAPrefKeys::user_email), QStringLiteral("keep@example.org"));
  EXPECT_TRUE(services_.ring->secrets().isEmpty()) << "nothing of the e-mail road was stored";
  EXPECT_TRUE(form->facebook_button()->isEnabled());
}

TEST_F(LoginForm, facebookEndingsLeaveTheButtonsUsable) {
  auto form = makeForm(PelorinLoginViewModeLogin);
  // Refused by the service with -10003: the form asks for the e-mail road; the preference stays.
  vorn::testing::set_facebook_verifier(
      core(), [](const std::string&) -> std::optional<vorn::testing::FacebookIdentity> {
        // This verifier accepts every token, so the refusal below can come only from the injected
        // status.
        return vorn::testing::FacebookIdentity{"fb-7", "X", "x@example.org"};
      });
  form->facebookClicked();
  // The service is called when the token arrives, not at the click, so the status can still be set
  // after the window has opened.
  vorn::testing::fail_next(core(), "vorn_facebook_connect", -10003);
  services_.web_login->events.navigated(
      QUrl::fromEncoded(services_.web_login->redirect.toEncoded() + "#access_token=t"));
  ASSERT_TRUE(waitUntil([&] { return form->facebook_button()->isEnabled(); }, 20s,
                        "the Facebook button is enabled again"));
  EXPECT_EQ(form->error_message()->text(), QStringLiteral("Login with your email address."));
  // The preference must be unset and not merely "0": a refused attempt writes nothing.
  EXPECT_FALSE(PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::facebook_connect).isValid());

  // An error from Facebook: the alert, and the buttons back.
  form->facebookClicked();
  // Each click on the Facebook button starts a new web login, so its record is read afresh from
  // the scope and not kept from the attempt before.
  services_.web_login->events.navigated(QUrl::fromEncoded(services_.web_login->redirect.toEncoded() +
                                                          "#error=access_denied&error_reason=user_denied"));
  test_wait::runPostedEvents();
  EXPECT_TRUE(form->facebook_button()->isEnabled());
  EXPECT_TRUE(form->action_button()->isEnabled());
  ASSERT_EQ(LoginServicesScope::alerts().size(), 1);
  EXPECT_EQ(LoginServicesScope::alerts().first()->text(), QStringLiteral("Unable to login with Facebook."));
  LoginServicesScope::closeAlerts();

  // The user closes the window: the buttons come back without an alert.
  form->facebookClicked();
  // Closing the window is the user's own choice and no error, which is why the buttons return and
  // no alert opens.
  services_.web_login->events.closed();
  test_wait::runPostedEvents();
  EXPECT_TRUE(form->facebook_button()->isEnabled());
  EXPECT_TRUE(LoginServicesScope::alerts().isEmpty());
  // None of the three endings signed anybody in, so the owner must not have heard anything.
  EXPECT_TRUE(delegate_.calls.isEmpty());
}

TEST_F(LoginForm, switchingModesAnimatesTheLayoutOnTheClock) {
  auto form = makeForm(PelorinLoginViewModeRegister);
  // The register layout is 45 higher than the sign-in layout: 35 for the name field and 10 for the
  // extra gap, so 450 becomes 405.
  EXPECT_EQ(form->content_height(), 450);
  EXPECT_EQ(form->fullname_height(), 35);
  form->loginTabClicked();
  EXPECT_EQ(services_.metrics, QStringList{QStringLiteral("toggle login")});
  // 75 ms falls within the animation, so the height must lie strictly between its two ends; a jump
  // to the final layout would fail here.
  advance(std::chrono::milliseconds(75));
  EXPECT_GT(form->fullname_height(), 0);
  EXPECT_LT(form->fullname_height(), 35);
  // This makes 275 ms in all, which is past the end of the animation, so the exact final values
  // can be compared.
  advance(std::chrono::milliseconds(200));
  EXPECT_EQ(form->content_height(), 405);
  EXPECT_EQ(form->fullname_height(), 0);
  EXPECT_EQ(form->or_bottom_dh(), 0);
  EXPECT_EQ(form->fullname_alpha(), 0);
  // A height of 0 is not enough: the name field must also be hidden.
  EXPECT_FALSE(form->fullname()->isVisibleTo(form.get()));
  EXPECT_EQ(form->login_view()->selector(), 1u);
  EXPECT_EQ(form->action_button()->text(), QStringLiteral("LOGIN"));
  EXPECT_EQ(form->facebook_button()->text(), QStringLiteral("SIGN IN WITH FACEBOOK"));

  // Back to register, and to login again before that animation ends: the last mode's layout wins.
  form->registerTabClicked();
  // The register animation is stopped on its way, after 50 ms; its end values must not arrive
  // later and overwrite those of the sign-in layout.
  advance(std::chrono::milliseconds(50));
  form->loginTabClicked();
  advance(std::chrono::milliseconds(300));
  EXPECT_EQ(form->content_height(), 405);
  EXPECT_EQ(form->fullname_height(), 0);
  EXPECT_EQ(form->mode(), PelorinLoginViewModeLogin);

  form->registerTabClicked();
  advance(std::chrono::milliseconds(300));
  EXPECT_EQ(form->content_height(), 450);
  // The name field comes back at full height, so the interrupted run above left no wrong start
  // value behind.
  EXPECT_EQ(form->fullname_height(), 35);
  EXPECT_EQ(form->or_bottom_dh(), 10);
  EXPECT_TRUE(form->fullname()->isVisibleTo(form.get()));
  EXPECT_EQ(form->action_button()->text(), QStringLiteral("SIGN UP"));
  EXPECT_EQ(services_.metrics.last(), QStringLiteral("toggle register"));
}

TEST_F(LoginForm, theErrorModeKeepsItsTextAndIgnoresTheLoginTab) {
  auto form = makeForm(PelorinLoginViewModeLogin);
  // The password is missing, so the address is not filled in either.
  form->showWithError(QStringLiteral("Stored password refused"), QStringLiteral("a@example.org"), QString());
  EXPECT_EQ(form->mode(), PelorinLoginViewModeLoginWithError);
  EXPECT_TRUE(form->email_address()->text().isEmpty()) << "fields are filled only when both are given";
  // The error mode already is a sign-in mode. If the tab were obeyed here, the message would be
  // cleared before the user had read it.
  form->loginTabClicked();
  // Setting the mode the form already has must leave the message alone too.
  form->setMode(PelorinLoginViewModeLoginWithError);
  EXPECT_EQ(form->error_message()->text(), QStringLiteral("Stored password refused"));
  EXPECT_TRUE(form->error_message()->isVisibleTo(form.get()));
  EXPECT_EQ(form->content_height(), 405) << "no layout change between the sign-in modes";
  // The ignored tab click is not counted as a switch, so no metric is sent.
  EXPECT_TRUE(services_.metrics.isEmpty());
  form->showWithError(QStringLiteral("Again"), QStringLiteral("a@example.org"), QStringLiteral("pw"));
  EXPECT_EQ(form->email_address()->text(), QStringLiteral("a@example.org"));
  EXPECT_EQ(form->password()->text(), QStringLiteral("pw"));
}

// Whether `label` shows its whole text: every wrapped line within its rectangle, and the
// rectangle above `below`, which stays inside the form's content.
void expectWhole(const QLabel& label, const QWidget& below, int content_height) {
  // Several texts go through these checks, so a failure has to name the one it belongs to.
  SCOPED_TRACE(label.text().toStdString());
  ASSERT_TRUE(label.isVisibleTo(label.window()));
  // heightForWidth gives the height the wrapped text needs at the label's present width; if that
  // is more than the label has, the last line is cut.
  EXPECT_LE(label.heightForWidth(label.width()), label.height()) << "the text is cut at the bottom";
  // The comparison is strict: label and button may not share even one row of pixels.
  EXPECT_LT(label.geometry().bottom(), below.geometry().top()) << "the text runs under the button";
  EXPECT_LE(below.geometry().bottom(), content_height) << "the button left the form";
}

TEST_F(LoginForm, everyErrorShowsWholeAboveTheButton) {
  // The texts run from a single line to one that needs several, since the room they take depends
  // on the wrapping.
  const QString messages[] = {
      QStringLiteral("Email or password incorrect."),
      QStringLiteral("The service at https://10.55.0.1:8443 cannot be reached."),
      QStringLiteral("The service's certificate changed: Pelorin did not sign in."),
      QStringLiteral("The service's certificate is not the one PELORIN_SERVICE_FINGERPRINT names: Pelorin "
                     "did not sign in. Correct the variable and start Pelorin again."),
  };
  for (const QString& message : messages) {
    // Beside the forgot-password link, in the sign-in form as a failed sign-in leaves it.
    auto form = makeForm(PelorinLoginViewModeLogin);
    form->showWithError(message, QString(), QString());
    // The layout grows by animation, so the geometry is final only after the clock has passed its
    // end.
    advance(std::chrono::milliseconds(300));
    expectWhole(*form->error_message(), *form->action_button(), static_cast<int>(*form->content_height()));
    EXPECT_LE(form->facebook_button()->geometry().bottom(), static_cast<int>(*form->content_height()));
    // The view has to grow along with the content height, or the lowest button would be cut off by
    // its parent.
    EXPECT_LE(form->facebook_button()->geometry().bottom(), form->login_view()->height());
  }
  // A short message leaves the form as high as ever; the room a long one took goes with it.
  auto form = makeForm(PelorinLoginViewModeLogin);
  // The longest text is used first, so the form has really grown before the test checks that it
  // shrinks again.
  form->showWithError(messages[3], QString(), QString());
  advance(std::chrono::milliseconds(300));
  EXPECT_GT(*form->content_height(), 405);
  // Returning to the plain sign-in mode drops the message and with it the extra height, back to
  // exactly 405.
  form->setMode(PelorinLoginViewModeLogin);
  advance(std::chrono::milliseconds(300));
  EXPECT_EQ(*form->content_height(), 405);
  // The same form is used on purpose: a short message must not bring back the room of the earlier
  // long one.
  form->showWithError(messages[0], QString(), QString());
  advance(std::chrono::milliseconds(300));
  EXPECT_EQ(*form->content_height(), 405);
}

TEST_F(LoginForm, theFormsOwnCloseButtonShowsOnlyInTheFramelessPanel) {
  auto form = makeForm(PelorinLoginViewModeLogin);
  PANotificationWindow window;
  // The window only shows the form; the test's unique_ptr goes on owning it.
  window.contentView()->setPage(form.get());
  window.show();
  EXPECT_TRUE(form->close_button()->isVisible());
  // A desktop without a tray: the title bar has a close button, the form shows none beside it.
  window.hide();
  // The frame is changed while the window is hidden, and the close button is judged again after
  // the next show.
  window.setFramed(true);
  window.show();
  EXPECT_FALSE(form->close_button()->isVisible());
  window.hide();
  window.setFramed(false);
  window.show();
  EXPECT_TRUE(form->close_button()->isVisible());
  // The window is declared after the form and so is destroyed first; the form is taken out of it
  // beforehand, since the unique_ptr still has to delete it.
  window.contentView()->setPage(nullptr);
}

TEST_F(LoginForm, linksOpenTheirHttpsPagesAndClose) {
  // Both hosts are static settings shared by the process, so the end of the test puts them back.
  ASSERT_TRUE(PAServiceWebHost::setHost(QUrl(QStringLiteral("https://site.test"))));
  ASSERT_TRUE(PelorinLoginSites::setHelpHost(QUrl(QStringLiteral("https://help.site.test"))));
  auto form = makeForm(PelorinLoginViewModeLogin);
  form->helpClicked();
  form->forgotPasswordClicked();
  // Reporting a problem opens no page: the list of opened addresses has two entries for three
  // clicks, and the owner hears "report" in place of "close".
  form->onProblemClick();
  EXPECT_EQ(
      services_.workspace.opened(),
      (QList<QUrl>{QUrl(QStringLiteral("https://help.site.test/knowledgebase?utm_source=app&utm_medium=mac")),
                   QUrl(QStringLiteral("https://site.test/forgot_password?utm_source=app&utm_medium=mac&utm_"
                                       "campaign=forgot_password"))}));
  EXPECT_EQ(delegate_.calls,
            (QStringList{QStringLiteral("close"), QStringLiteral("close"), QStringLiteral("report")}));
  // A plain-http help site is refused.
  EXPECT_FALSE(PelorinLoginSites::setHelpHost(QUrl(QStringLiteral("http://help.site.test"))));
  PelorinLoginSites::setHelpHost(QUrl());
  PAServiceWebHost::setHost(QUrl());
}

TEST_F(LoginForm, theDelayedFocusRunsAfterAShortWhileAndNeverAfterTheFormIsGone) {
  auto form = makeForm(PelorinLoginViewModeRegister);
  form->activateWindow();
  // viewActive schedules the focus call for 0.3 s later, registered under the form's address.
  form->viewActive();
  const void* key = form.get();
  form.reset();
  // The answer is the number of calls still pending for that key; zero means that the destructor
  // had already withdrawn its own.
  EXPECT_EQ(platform::cancelDelayedCalls(key), 0u) << "the focus call went with the form";
  advance(std::chrono::milliseconds(400));
  test_wait::runPostedEvents();  // a call left behind would touch the deleted form (the address sanitizer
                                 // sees it)

  auto kept = makeForm(PelorinLoginViewModeLogin);
  kept->viewActive();
  // 200 ms is short of the 0.3 s, so the call must still be waiting; this shows that the zero
  // above was not due to a call that was never made.
  advance(std::chrono::milliseconds(200));
  EXPECT_EQ(platform::cancelDelayedCalls(kept.get()), 1u) << "still pending before 0.3 s";
}

// The panel takes clicks and keys while it still opens: the first field's focus, due a moment
// after, must not pull the user away from the field they chose (the address typed after the name).
TEST_F(LoginForm, theDelayedFocusLeavesAFieldTheUserClickedOrTypedInto) {
  auto form = makeForm(PelorinLoginViewModeRegister);
  form->activateWindow();
  // A field has keyboard focus only in an active window, so without this wait the focus checks
  // would fail for the wrong reason.
  ASSERT_TRUE(waitUntil([&] { return form->isActiveWindow(); }, 5s, "the form's window is active"));

  form->viewActive();
  // The click comes after the focus call was scheduled and before it is due, which is the order
  // that could take the field away from the user.
  QTest::mouseClick(form->email_address(), Qt::LeftButton);
  ASSERT_TRUE(form->email_address()->hasFocus());
  advance(std::chrono::milliseconds(400));
  test_wait::runPostedEvents();
  EXPECT_TRUE(form->email_address()->hasFocus()) << "the click's field lost the focus";
  // The keys go to whichever widget has the focus, not straight to the address field. If the focus
  // had jumped, the text would land in the name field and both checks below would show it.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ada@example.org"));
  EXPECT_EQ(form->email_address()->text(), QStringLiteral("ada@example.org"));
  EXPECT_TRUE(form->fullname()->text().isEmpty());

  // Typing into the field that had the focus also keeps it there.
  form->password()->setFocus();
  // The password field had the focus before the view became active, so only the key typed
  // afterwards can be what holds it there.
  form->viewActive();
  QTest::keyClick(form->password(), Qt::Key_A);
  advance(std::chrono::milliseconds(400));
  test_wait::runPostedEvents();
  EXPECT_TRUE(form->password()->hasFocus());

  // So does the service field in the band above the tabs.
  form->viewActive();
  QTest::mouseClick(form->service(), Qt::LeftButton);
  advance(std::chrono::milliseconds(400));
  test_wait::runPostedEvents();
  EXPECT_TRUE(form->service()->hasFocus()) << "the service field lost the focus";

  // Untouched, the form focuses its first field.
  form->viewActive();
  // Nothing was clicked or typed since this last viewActive, so the earlier click in the service
  // field no longer counts and the focus moves to the name.
  advance(std::chrono::milliseconds(400));
  test_wait::runPostedEvents();
  EXPECT_TRUE(form->fullname()->hasFocus());
}

TEST_F(LoginForm, noPasswordReachesTheLog) {
  // Capturing starts before the form is made, so lines written while it is built and filled are
  // searched too.
  vesk::log::Capture capture;
  auto form = makeForm(PelorinLoginViewModeRegister);
  const QString email = QStringLiteral("secretive.%1@example.org").arg(QCoreApplication::applicationPid());
  type(form->fullname(), QStringLiteral("Sec Retive"));
  type(form->email_address(), email);
  type(form->password(), QStringLiteral("pw-never-logged-7"));
  submit(*form);
  ASSERT_EQ(delegate_.calls, QStringList{QStringLiteral("doneRegister")});
  // Finding the success line proves that the form's own log lines were captured; otherwise the
  // search for the password could pass on an empty log.
  bool logged_success = false;
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.text.find("pw-never-logged-7"), std::string::npos) << line.component << ": " << line.text;
    if (line.component == "OSX.LoginViewController" &&
        line.text.find("Successfully registered as: " + email.toStdString()) != std::string::npos) {
      logged_success = true;
    }
  }
  EXPECT_TRUE(logged_success);
}

}  // namespace
