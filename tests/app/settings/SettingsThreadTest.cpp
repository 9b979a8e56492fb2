#include "PelorinApp/PAServiceWebHost.h"

#include "SettingsWindowFixture.h"

#include <Vorn/PelorinNotifications.h>

#include <platform/NotificationCenter.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

// The two calls that reach the settings window from other threads: the will-logout notice, posted
// on the thread that signs out, and the web-login token, completed on the operation queue's
// thread. Both may only post to the main thread (run under ThreadSanitizer too).
namespace {

using SettingsThreadTest = settings_test::SettingsWindowFixture;
using namespace std::chrono_literals;

TEST_F(SettingsThreadTest, willLogoutFromTheSigningOutThreadClosesAndDropsTheWindowOnTheMainThread) {
  QPointer<PelorinSettingsWindow> window = shownWindow();
  std::thread signing_out([] {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(PELORIN_WILL_LOGOUT_NOTIFICATION));
  });
  signing_out.join();
  ASSERT_TRUE(window);
  clock.advance(10ms);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(PelorinSettingsWindow::hasSharedInstance());
  clock.advance(250ms);
  EXPECT_FALSE(window);
  EXPECT_FALSE(PelorinSettingsWindow::hasSharedInstance());

  // The next use builds a new window whose panes read the new account.
  session->me = settings_test::makeUser(8, QStringLiteral("Bob Jones"), QStringLiteral("bob"));
  auto* fresh = shownWindow();
  EXPECT_EQ(fresh->account_view()->name()->text(), QStringLiteral("Bob Jones"));
}

TEST_F(SettingsThreadTest, theWebProfileOpensOnTheMainThreadWithTheValuesAppendedUnchanged) {
  ASSERT_TRUE(PAServiceWebHost::setHost(QUrl(QStringLiteral("https://site.test"))));
  auto* window = shownWindow();
  window->account_view()->webProfile();
  EXPECT_FALSE(window->isVisible());
  ASSERT_EQ(session->token_requests.size(), 1u);
  auto completion = session->token_requests.front();
  std::thread queue_thread(
      [&] { completion(PelorinStateResult(1), QStringLiteral("t%2B1"), QStringLiteral("a%2Bb%40x.io")); });
  queue_thread.join();
  EXPECT_TRUE(session->workspace->opened().isEmpty()) << "opened off the main thread";
  QCoreApplication::processEvents();
  ASSERT_EQ(session->workspace->opened().size(), 1);
  EXPECT_EQ(session->workspace->opened().first().toString(QUrl::FullyEncoded),
            QStringLiteral("https://site.test/account?utm_source=app&utm_medium=mac&utm_campaign=web_profile"
                           "&login_token=t%2B1&email=a%2Bb%40x.io"));

  // A failure, an empty value or a value that would end the query opens nothing.
  completion(PelorinStateResult(-3), QStringLiteral("t"), QStringLiteral("e"));
  completion(PelorinStateResult(1), QString(), QStringLiteral("e"));
  completion(PelorinStateResult(1), QStringLiteral("t&x=1"), QStringLiteral("e"));
  QCoreApplication::processEvents();
  EXPECT_EQ(session->workspace->opened().size(), 1);
  PAServiceWebHost::setHost(QUrl());
}

}  // namespace
