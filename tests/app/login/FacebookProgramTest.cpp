// The Facebook road in the running program: its form's Facebook button starts the web sign-in
// helper beside the program against a fake authorization page served here on loopback; the page
// needs the user, so the helper's window shows and the user submits it with the keyboard; the
// token travels back to the program, which hands it to the local service. Needs the web engine
// (label "webengine"); as root the engine's sandbox is switched off by this test's environment only.
#include "FakeAuthorizationPage.h"
#include "ProgramPixels.h"

#include <test_desktop/DesktopHarness.h>
#include <test_desktop/RunningProgram.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <unistd.h>

using test_desktop::RunningProgram;
using test_wait::waitUntil;

namespace {

std::string text(const QString& value) { return value.toStdString(); }

const QByteArray kToken = "EAAtok%2Bsecret77";

class FacebookInTheProgram : public login_program::ProgramOnDesktop {
 protected:
  // The helper's visible windows (the helper is a program of its own, started by the program).
  QStringList helperWindows() {
    const auto found =
        harness.run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--class"), QStringLiteral("pelorin-web-login")});
    return QString::fromStdString(found.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
};

TEST_F(FacebookInTheProgram, theFormsButtonSignsInThroughTheHelperAndTheServicesAnswerShowsOnTheForm) {
  login_test::FakePage page([](const QByteArray& path) {
    if (path.startsWith("/dialog/oauth")) {
      return login_test::FakePage::html(
          "<html><body><form method=\"post\" action=\"/login\"><input name=\"user\" autofocus>"
          "<button type=\"submit\" style=\"position:fixed;left:0;top:40px;width:100%;height:100%\">Log in"
          "</button></form></body></html>");
    }
    if (path == "/login")
      return login_test::FakePage::redirect("/connect/login_success.html#access_token=" + kToken);
    return login_test::FakePage::html("<p>nothing here</p>");
  });
  RunningProgram::Options settings = options();
  settings.environment << QStringLiteral("PELORIN_FACEBOOK_HOST=") + page.origin().toString();
  if (::geteuid() == 0) settings.environment << QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1");
  RunningProgram program(settings);
  ASSERT_TRUE(program.start()) << text(program.lastError());
  ASSERT_TRUE(program.waitUntilDocked()) << text(program.lastError());
  const auto form = login_program::formShown(program);
  ASSERT_TRUE(form) << "the panel never showed the form";

  ASSERT_TRUE(program.clickAt(form->facebook_button)) << text(program.lastError());
  ASSERT_TRUE(program.waitForLog(QStringLiteral(": open window"), std::chrono::seconds(30)))
      << "the Facebook button did nothing";
  QStringList windows;
  ASSERT_TRUE(waitUntil(
      [&] {
        windows = helperWindows();
        return !windows.isEmpty();
      },
      std::chrono::seconds(120), "the helper shows its window"))
      << "the sign-in page never showed its window" << text(program.log());
  ASSERT_FALSE(page.paths.isEmpty());
  EXPECT_TRUE(
      page.paths.first().startsWith(QStringLiteral("/dialog/oauth?client_id=pelorin-local&redirect_uri=")))
      << text(page.paths.first());

  // The user submits the page: Return in its focused field, or a click on its button, which covers
  // the page (the page may not take input the moment its window shows: the user tries again).
  bool submitted = false;
  for (int attempt = 0; attempt < 6 && !submitted; ++attempt) {
    xdotool({QStringLiteral("windowfocus"), windows.first()});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    submitted = waitUntil([&] { return page.paths.contains(QStringLiteral("/login")); },
                          std::chrono::seconds(5), "the page is submitted");
    if (submitted) break;
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), windows.first(), QStringLiteral("100"),
             QStringLiteral("100"), QStringLiteral("click"), QStringLiteral("1")});
    submitted = waitUntil([&] { return page.paths.contains(QStringLiteral("/login")); },
                          std::chrono::seconds(5), "the page is submitted");
  }
  ASSERT_TRUE(submitted) << "the page was never submitted";
  EXPECT_TRUE(program.waitForLog(QStringLiteral(": got Facebook token")))
      << "the token never reached the program";
  EXPECT_TRUE(waitUntil([&] { return helperWindows().isEmpty(); }, std::chrono::seconds(30),
                        "the helper closes its window after the token"));
  EXPECT_FALSE(page.paths.contains(QStringLiteral("/connect/login_success.html")))
      << "the redirect was loaded";

  // The local service verifies no Facebook token outside the tests' own processes: it refuses this
  // one, and the form says so in its error colour with its buttons usable again.
  EXPECT_TRUE(waitUntil(
      [&] {
        return login_program::area(login_program::grab(form->window.id), login_program::kErrorText, 8)
                   .pixels > 20;
      },
      std::chrono::seconds(30), "the form shows a message"));
  EXPECT_FALSE(program.log().contains(QStringLiteral("secret77"))) << "the token reached the log";
  EXPECT_FALSE(program.output().contains(QStringLiteral("secret77")));
  EXPECT_EQ(program.terminate(), 0);
  if (HasFailure()) dump(program, "program");
}

}  // namespace
