/*
 * Checks the Facebook sign-in window controller with a fake web login in place of a browser. The
 * fake and the test share a Record: the controller's starts, shows and closes are counted there,
 * and the test plays the page by calling the callbacks in its events. What the controller makes of
 * them arrives as strings in the recording delegate. Timeouts run on a manual clock, and the two
 * parser tests need no controller because they call static functions only.
 */
#include "LoginTestSupport.h"

#include "PelorinLogin/PelorinFacebookWindowController.h"

#include <platform/MainThread.h>
#include <vesk/log_capture.h>

#include <gtest/gtest.h>

namespace {

using Record = login_test::FakeWebLogin::Record;

// Values must come out as they stood in the address: "ab%2Bc" stays that way and does not become
// "ab+c".
TEST(FacebookParser, readsTheRedirectsFragmentWithoutDecodingIt) {
  const QString redirect = QStringLiteral("https://fb.test/connect/login_success.html");
  using Map = QMap<QString, QString>;
  struct Case {
    QString url;
    Map expected;
  };
  // In the second case the text after "?" is cut at "&", so its last piece is
  // "error_code=200#_=_"; that holds two "=" and is dropped, which leaves only the error. The last
  // case does not begin with the redirect address and gives an empty map.
  const Case cases[] = {
      {redirect + QStringLiteral("#access_token=ab%2Bc&expires_in=5"),
       Map{{QStringLiteral("access_token"), QStringLiteral("ab%2Bc")},
           {QStringLiteral("expires_in"), QStringLiteral("5")}}},
      {redirect + QStringLiteral("?error=access_denied&error_code=200#_=_"),
       Map{{QStringLiteral("error"), QStringLiteral("access_denied")}}},
      // Without "#" or "?": empty. A piece with two "=" is skipped; a later key wins.
      {redirect, Map{}},
      {redirect + QStringLiteral("#a=1=2&b=3&b=4"), Map{{QStringLiteral("b"), QStringLiteral("4")}}},
      // A query and a fragment make one piece of three parts.
      {redirect + QStringLiteral("?x=1#access_token=T"), Map{}},
      {QStringLiteral("https://fb.test/dialog/oauth#access_token=T"), Map{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PelorinFacebookWindowController::_queryDictionaryFromResponse(c.url, redirect), c.expected)
        << c.url.toStdString();
  }
}

// The whole text is compared, so a changed order of the parameters fails too; the redirect address
// stands in the query without percent-encoding.
TEST(FacebookParser, theDialogAddressCarriesTheFixedQueryInOrder) {
  EXPECT_EQ(
      PelorinFacebookWindowController::facebookRequestText(
          QUrl(QStringLiteral("https://fb.test")), QStringLiteral("app-1"),
          QUrl(QStringLiteral("https://fb.test/connect/login_success.html"))),
      QStringLiteral(
          "https://fb.test/dialog/oauth?client_id=app-1&redirect_uri=https://fb.test/connect/"
          "login_success.html&response_type=token&scope=email,public_profile,user_friends&display=popup"));
  // Plain http passes for the loopback address only among these cases; "127.evil.test" shows that
  // a name merely beginning with "127." does not count as loopback.
  EXPECT_TRUE(PelorinLoginSites::isValidFacebookHost(QUrl(QStringLiteral("http://127.0.0.1:8080"))));
  EXPECT_FALSE(PelorinLoginSites::isValidFacebookHost(QUrl(QStringLiteral("http://fb.test"))));
  EXPECT_FALSE(PelorinLoginSites::isValidFacebookHost(QUrl(QStringLiteral("http://127.evil.test"))));
  EXPECT_FALSE(PelorinLoginSites::isValidFacebookHost(QUrl(QStringLiteral("https://fb.test/path"))));
}

class FacebookWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host is set before the controller exists, because the dialog and redirect addresses it
    // hands to the fake are built on it.
    ASSERT_TRUE(PelorinLoginSites::setFacebookHost(QUrl(QStringLiteral("https://fb.test"))));
    window_ = std::make_unique<PelorinFacebookWindowController>(
        &delegate_, std::make_unique<login_test::FakeWebLogin>(record_));
    window_->showWindow();
  }
  // The host is static state shared by the whole process, so it is put back for the tests that
  // follow.
  void TearDown() override { PelorinLoginSites::setFacebookHost(QUrl()); }

  // fromEncoded keeps percent sequences in the tail, so "%2B" reaches the controller as a browser
  // would report it.
  QUrl redirect(const QByteArray& tail) {
    return QUrl::fromEncoded("https://fb.test/connect/login_success.html" + tail);
  }
  static void drain() {
    // An event may post another one while it is handled; several rounds let such chains finish.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  // Members are destroyed from the last to the first, so the controller goes before the delegate
  // it points to and before the clock.
  pa_test::AnimationClock clock_;
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
  login_test::RecordingFacebookDelegate delegate_;
  std::unique_ptr<PelorinFacebookWindowController> window_;
};

TEST_F(FacebookWindow, aTokenOnTheFirstResponseArrivesUnalteredAndTheWindowNeverShows) {
  ASSERT_EQ(record_->starts, 1);
  EXPECT_EQ(record_->redirect, QUrl(QStringLiteral("https://fb.test/connect/login_success.html")));
  EXPECT_TRUE(
      record_->dialog.toString().startsWith(QStringLiteral("https://fb.test/dialog/oauth?client_id=")));
  vesk::log::Capture capture;
  // The redirect comes before any loaded event, so there has been no page for the user to see.
  record_->events.navigated(redirect("#access_token=sEcr%2Bt&expires_in=10"));
  drain();
  EXPECT_EQ(delegate_.calls, QStringList{QStringLiteral("token:sEcr%2Bt")});
  EXPECT_EQ(record_->shows, 0);
  EXPECT_GE(record_->closes, 1);
  EXPECT_TRUE(window_->done());
  // The search text stops before the percent sign, so it would find the token in a decoded form as
  // well.
  for (const auto& line : capture.lines()) EXPECT_EQ(line.text.find("sEcr"), std::string::npos) << line.text;
}

TEST_F(FacebookWindow, thePageThatNeedsTheUserShowsTheWindowOnce) {
  record_->events.loaded(QUrl(QStringLiteral("https://fb.test/dialog/oauth?client_id=x")));
  record_->events.loaded(QUrl(QStringLiteral("https://fb.test/login")));
  drain();
  EXPECT_EQ(record_->shows, 1);
  EXPECT_TRUE(window_->window_floating());
  // Navigations that are not the redirect change nothing; an error redirect ends it with the code.
  record_->events.navigated(
      QUrl(QStringLiteral("https://fb.test/connect/login_success.html.evil/x#access_token=T")));
  // The address before this check begins with the full redirect text, so a bare prefix comparison
  // would have taken its token.
  EXPECT_TRUE(delegate_.calls.isEmpty());
  record_->events.navigated(redirect("#error=access_denied&error_reason=user_denied"));
  EXPECT_EQ(delegate_.calls, QStringList{QStringLiteral("error:facebook:access_denied")});
}

TEST_F(FacebookWindow, everyAttemptEndsWithExactlyOneCall) {
  struct Case {
    const char* what;
    std::function<void(Record&)> act;
    QString expected;
  };
  const Case cases[] = {
      {"helper failed",
       [](Record& r) { r.events.failed(QStringLiteral("the web sign-in helper could not start")); },
       QStringLiteral("error:web-login:the web sign-in helper could not start")},
      {"user closed", [](Record& r) { r.events.closed(); }, QStringLiteral("cancelled")},
      {"token",
       [](Record& r) {
         r.events.navigated(QUrl::fromEncoded("https://fb.test/connect/login_success.html#access_token=A"));
       },
       QStringLiteral("token:A")},
  };
  for (const Case& c : cases) {
    delegate_.calls.clear();
    // Each case needs a fresh record along with a fresh controller, as an ended controller ignores
    // further events. Replacing the old one, which in the first round is still waiting, must add
    // no call either.
    record_ = std::make_shared<Record>();
    window_ = std::make_unique<PelorinFacebookWindowController>(
        &delegate_, std::make_unique<login_test::FakeWebLogin>(record_));
    window_->showWindow();
    c.act(*record_);
    // Whatever comes after the first ending is ignored.
    record_->events.navigated(redirect("#access_token=second"));
    record_->events.failed(QStringLiteral("late"));
    record_->events.closed();
    record_->events.loaded(QUrl(QStringLiteral("https://fb.test/login")));
    // This goes past the sixty-second limit, so a watchdog left running after the ending would add
    // a second call.
    clock_.advance(std::chrono::seconds(61));
    drain();
    EXPECT_EQ(delegate_.calls, QStringList{c.expected}) << c.what;
    EXPECT_EQ(record_->shows, 0) << c.what;
  }
}

TEST_F(FacebookWindow, aHiddenPageWithoutAnswerFailsAfterSixtySecondsButAShownOneWaitsForTheUser) {
  record_->events.navigated(redirect("#state=only"));
  EXPECT_TRUE(delegate_.calls.isEmpty()) << "a redirect without token or error is only logged";
  // 59 s leaves the limit just unreached; the next 2 s make 61 s and pass it.
  clock_.advance(std::chrono::seconds(59));
  EXPECT_TRUE(delegate_.calls.isEmpty());
  clock_.advance(std::chrono::seconds(2));
  EXPECT_EQ(delegate_.calls, QStringList{QStringLiteral("error:web-login:no answer from the sign-in page")});

  delegate_.calls.clear();
  record_ = std::make_shared<Record>();
  window_ = std::make_unique<PelorinFacebookWindowController>(
      &delegate_, std::make_unique<login_test::FakeWebLogin>(record_));
  window_->showWindow();
  // A loaded page shows the window, and from then on the limit no longer applies: twice its length
  // passes without a call.
  record_->events.loaded(QUrl(QStringLiteral("https://fb.test/login")));
  clock_.advance(std::chrono::seconds(120));
  EXPECT_TRUE(delegate_.calls.isEmpty());
  // Dropping the window controller closes the page and says nothing more.
  window_.reset();
  EXPECT_GE(record_->closes, 1);
  EXPECT_TRUE(delegate_.calls.isEmpty());
}

TEST_F(FacebookWindow, aControllerDroppedWhileItsPageIsHiddenTakesTheWatchdogWithIt) {
  // Only the address is kept, as the key under which delayed calls are registered; it is not
  // dereferenced after the reset.
  const void* key = window_.get();
  window_.reset();
  EXPECT_EQ(platform::cancelDelayedCalls(key), 0u) << "nothing of the controller is left pending";
  clock_.advance(std::chrono::seconds(61));
  drain();
  EXPECT_TRUE(delegate_.calls.isEmpty());
}

}  // namespace
