// The real web sign-in helper against a fake authorization page served on loopback. Needs the web
// engine (label "webengine"); as root the engine's sandbox is switched off by the test's
// environment only.
#include "FakeAuthorizationPage.h"
#include "LoginTestSupport.h"

#include "PelorinLogin/PelorinFacebookWindowController.h"
#include "PelorinLogin/PelorinLoginServices.h"
#include "PelorinLogin/PelorinWebLogin.h"

#include <ExtraFixture.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>

#include <unistd.h>

namespace {

using login_test::FakePage;
using test_wait::waitUntil;

class WebLoginHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's sandbox cannot run as root; the program itself never switches it off.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  void TearDown() override {
    // The helper is left to end by itself and writes its profile as it ends: wait for it, so that
    // nothing is written into the test's sandbox after the program has removed it.
    window_.reset();
    EXPECT_TRUE(waitUntil(
        [] {
          const auto helpers =
              QCoreApplication::instance()->findChildren<QProcess*>(Qt::FindDirectChildrenOnly);
          return std::all_of(helpers.begin(), helpers.end(),
                             [](const QProcess* helper) { return helper->state() == QProcess::NotRunning; });
        },
        std::chrono::seconds(10), "the helper ends"));
    PelorinLoginSites::setFacebookHost(QUrl());
  }

  // Signs in through the helper against `page` and waits for the one answer.
  void signIn(const QUrl& host) {
    ASSERT_TRUE(PelorinLoginSites::setFacebookHost(host));
    window_ = std::make_unique<PelorinFacebookWindowController>(
        &delegate_, std::make_unique<WebLoginProcess>(QStringLiteral(PELORIN_WEB_LOGIN_HELPER)));
    window_->showWindow();
    ASSERT_TRUE(waitUntil([&] { return !delegate_.calls.isEmpty(); }, std::chrono::seconds(90),
                          "the helper answers"));
  }

  login_test::RecordingFacebookDelegate delegate_;
  std::unique_ptr<PelorinFacebookWindowController> window_;
};

TEST_F(WebLoginHelper, aSignedInUserGetsTheTokenWithoutEverSeeingTheWindow) {
  FakePage page([](const QByteArray& path) {
    if (path.startsWith("/dialog/oauth")) {
      return FakePage::redirect("/connect/login_success.html#access_token=tok%2B1&expires_in=5");
    }
    return FakePage::html("<p>nothing here</p>");
  });
  signIn(page.origin());
  EXPECT_EQ(delegate_.calls, QStringList{QStringLiteral("token:tok%2B1")});
  EXPECT_FALSE(window_->window_floating());
  ASSERT_FALSE(page.paths.isEmpty());
  EXPECT_TRUE(page.paths.first().startsWith(QStringLiteral("/dialog/oauth?client_id=")));
  EXPECT_TRUE(page.paths.first().contains(
      QStringLiteral("&response_type=token&scope=email,public_profile,user_friends")));
  EXPECT_FALSE(page.paths.contains(QStringLiteral("/connect/login_success.html")))
      << "the redirect is never loaded";
  // The cookie folder is the user's alone.
  const QFileInfo folder(QDir::homePath() + QStringLiteral("/.local/share/Pelorin/web-login"));
  const QString data = qEnvironmentVariable("XDG_DATA_HOME");
  const QFileInfo profile(data.isEmpty() ? folder.filePath() : data + QStringLiteral("/Pelorin/web-login"));
  ASSERT_TRUE(profile.isDir());
  EXPECT_EQ(profile.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
            0);
}

TEST_F(WebLoginHelper, aPageThatNeedsTheUserShowsTheWindowAndOtherHostsAreNeverVisited) {
  FakePage elsewhere([](const QByteArray&) { return FakePage::html("<p>elsewhere</p>"); });
  const QByteArray foreign = elsewhere.origin().toEncoded() + "/steal";
  FakePage page([foreign](const QByteArray& path) {
    if (!path.startsWith("/dialog/oauth")) return FakePage::html("<p>other</p>");
    return FakePage::html(
        "<html><body><p>Log in</p><script>"
        "setTimeout(function(){ location.href='" +
        foreign +
        "'; }, 50);"
        "setTimeout(function(){ window.open('" +
        foreign +
        "'); }, 100);"
        "setTimeout(function(){ location.href='/connect/login_success.html#error=access_denied"
        "&error_reason=user_denied'; }, 1500);"
        "</script></body></html>");
  });
  signIn(page.origin());
  EXPECT_EQ(delegate_.calls, QStringList{QStringLiteral("error:facebook:access_denied")});
  EXPECT_TRUE(window_->window_floating()) << "the page needed the user";
  EXPECT_TRUE(elsewhere.paths.isEmpty()) << elsewhere.paths.join(QLatin1Char(' ')).toStdString();
}

TEST_F(WebLoginHelper, aPageThatCannotLoadIsAnError) {
  QUrl closed;
  {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    closed = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
  }
  signIn(closed);
  EXPECT_EQ(delegate_.calls, QStringList{QStringLiteral("error:web-login:the page did not load")});
}

}  // namespace
