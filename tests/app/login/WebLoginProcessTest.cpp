/*
 * Checks the line protocol spoken between the application and its web sign-in helper, then the
 * object that runs such a helper as a child process. The protocol tests are plain calls: messages
 * are formatted and parsed back, and addresses are compared with the redirect and the dialog. The
 * process tests write small shell scripts into a temporary folder, start them through
 * WebLoginProcess and gather its callbacks as strings in a Seen, in the order they arrive. They
 * wait for those callbacks before looking at them. The last test puts a manual clock in place, so
 * that the delay before the kill takes no real time.
 */
#include "PelorinLogin/PelorinWebLogin.h"

#include <ExtraFixture.h>
#include <platform/MainThread.h>
#include <platform/ManualClock.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

namespace {

using web_login_protocol::Message;
using namespace std::chrono_literals;
using test_wait::waitUntil;

TEST(WebLoginProtocol, everyMessageReadsBackAsItWasWritten) {
  const QUrl dialog =
      QUrl::fromEncoded("https://fb.test/dialog/oauth?client_id=a&redirect_uri=https://fb.test/x");
  // The escapes matter: a decoded %2B would change the token, and a decoded %20 would put a space
  // into the address, where the line is split into words.
  const QUrl page = QUrl::fromEncoded("https://fb.test/connect/login_success.html#access_token=a%2Bb%20c");
  const Message messages[] = {
      {Message::Kind::Load, dialog, QUrl(QStringLiteral("https://fb.test/connect/login_success.html")), {}},
      {Message::Kind::Show, {}, {}, {}},
      {Message::Kind::Close, {}, {}, {}},
      {Message::Kind::Navigated, page, {}, {}},
      {Message::Kind::Loaded, page, {}, {}},
      {Message::Kind::Failed, {}, {}, QStringLiteral("connection refused")},
      {Message::Kind::Closed, {}, {}, {}},
  };
  for (const Message& m : messages) {
    const QByteArray line = web_login_protocol::format(m);
    ASSERT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1);
    // parse takes a line without its end, so the newline that format added is cut off first.
    const auto back = web_login_protocol::parse(line.chopped(1));
    ASSERT_TRUE(back) << line.toStdString();
    EXPECT_EQ(back->kind, m.kind);
    EXPECT_EQ(back->url.toEncoded(), m.url.toEncoded()) << "escapes stay as they were";
    EXPECT_EQ(back->redirect, m.redirect);
    EXPECT_EQ(back->reason, m.reason);
  }
  // A reason with a line end stays one line.
  EXPECT_EQ(web_login_protocol::format({Message::Kind::Failed, {}, {}, QStringLiteral("a\nnavigated x")}),
            QByteArray("failed a navigated x\n"));
  // In turn: an empty line, a missing address, a word too many, a load with one address instead of
  // two, an argument where none belongs, an unknown word and a broken percent escape.
  for (const char* bad : {"", "navigated", "navigated a b", "load x", "show now", "hello", "loaded %zz"}) {
    EXPECT_FALSE(web_login_protocol::parse(bad)) << bad;
  }
  // The reason alone fills kMaxLine, so with "failed " in front the line is seven bytes too long.
  // A short reason parses, as shown above, so the length is what gets it refused.
  EXPECT_FALSE(web_login_protocol::parse("failed " + QByteArray(web_login_protocol::kMaxLine, 'x')));
}

TEST(WebLoginProtocol, theRedirectIsRecognisedByItsExactAddress) {
  const QUrl redirect(QStringLiteral("https://fb.test/connect/login_success.html"));
  struct Case {
    const char* url;
    bool redirect;
  };
  // Query and fragment may differ, since the token arrives in the fragment. Scheme, user, host,
  // port and path must all be equal; a mere prefix comparison would accept the ".html.evil" case.
  for (const Case& c : {Case{"https://fb.test/connect/login_success.html#access_token=T", true},
                        Case{"https://fb.test/connect/login_success.html?x=1", true},
                        Case{"https://fb.test/connect/login_success.html.evil#access_token=T", false},
                        Case{"https://fb.test/connect/login_success.htmlx", false},
                        Case{"https://fb.test:8443/connect/login_success.html#access_token=T", false},
                        Case{"http://fb.test/connect/login_success.html#access_token=T", false},
                        Case{"https://evil.test/connect/login_success.html#access_token=T", false},
                        Case{"https://user@fb.test/connect/login_success.html#access_token=T", false}}) {
    EXPECT_EQ(web_login_protocol::isRedirect(QUrl::fromEncoded(c.url), redirect), c.redirect) << c.url;
  }
  const QUrl dialog(QStringLiteral("https://fb.test/dialog/oauth?client_id=1"));
  // The dialog's address sets the rule: another path on its host passes, while another host or
  // another scheme does not.
  EXPECT_TRUE(web_login_protocol::isAllowedNavigation(QUrl(QStringLiteral("https://fb.test/login")), dialog));
  EXPECT_FALSE(web_login_protocol::isAllowedNavigation(QUrl(QStringLiteral("https://other.test/")), dialog));
  EXPECT_FALSE(web_login_protocol::isAllowedNavigation(QUrl(QStringLiteral("http://fb.test/login")), dialog));
}

// The process road with stand-in helpers: shell scripts that speak the protocol.
class WebLoginProcessRoad : public ::testing::Test {
 protected:
  // Each call writes a new file under the next number, so several scripts can exist side by side,
  // as the table of failures needs. The owner's execute bit is set because the path is started as
  // a program.
  QString script(const QByteArray& body) {
    const QString path = dir_.path() + QStringLiteral("/helper-%1").arg(++count_);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    // Closing writes out the buffered text before the helper can be started.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }

  struct Seen {
    QStringList events;
  };
  // The callbacks hold a reference to `seen`, so it must outlive the process that calls them. The
  // tests declare it before the WebLoginProcess, which is therefore destroyed first.
  WebLoginEvents recorder(Seen& seen) {
    WebLoginEvents events;
    events.navigated = [&seen](const QUrl& url) {
      seen.events << QStringLiteral("navigated ") + QString::fromLatin1(url.toEncoded());
    };
    events.loaded = [&seen](const QUrl& url) {
      seen.events << QStringLiteral("loaded ") + QString::fromLatin1(url.toEncoded());
    };
    events.failed = [&seen](const QString& reason) { seen.events << QStringLiteral("failed ") + reason; };
    events.closed = [&seen] { seen.events << QStringLiteral("closed"); };
    return events;
  }

  const QUrl dialog_ = QUrl::fromEncoded("https://fb.test/dialog/oauth?client_id=1");
  const QUrl redirect_ = QUrl::fromEncoded("https://fb.test/connect/login_success.html");
  QTemporaryDir dir_;
  int count_ = 0;
};

TEST_F(WebLoginProcessRoad, theHelpersLinesBecomeEventsAndItsInputCarriesTheAddresses) {
  const QString got = dir_.path() + QStringLiteral("/got");
  // Echoes what it was given into a file, reports a page and the redirect, then waits for input.
  const QString helper =
      script("read line; printf '%s\\n' \"$line\" > '" + got.toUtf8() +
             "'\necho 'loaded https://fb.test/login'\n"
             "echo 'navigated https://fb.test/connect/login_success.html#access_token=x%2By'\n"
             "read rest\n");
  Seen seen;
  WebLoginProcess process(helper);
  process.start(dialog_, redirect_, recorder(seen));
  ASSERT_TRUE(
      waitUntil([&] { return seen.events.size() >= 2; }, 20s, "the helper reports loading and the token"));
  EXPECT_EQ(seen.events,
            (QStringList{
                QStringLiteral("loaded https://fb.test/login"),
                QStringLiteral("navigated https://fb.test/connect/login_success.html#access_token=x%2By")}));
  QFile file(got);
  // The shell creates the file empty before printf fills it, so its existence alone is not enough.
  ASSERT_TRUE(
      waitUntil([&] { return file.exists() && file.size() > 0; }, 20s, "the helper writes what it was sent"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // read drops the line end and printf puts one back, so the file equals the whole formatted
  // message.
  EXPECT_EQ(file.readAll(), web_login_protocol::format({Message::Kind::Load, dialog_, redirect_, {}}));
  process.close();
  // From here on, only late events can show up. The script's last read returns once its input
  // ends, and without a close that exit would be reported as a failure.
  seen.events.clear();
  test_wait::runEventLoopFor(200ms);
  EXPECT_TRUE(seen.events.isEmpty()) << "nothing is reported after close";
}

TEST_F(WebLoginProcessRoad, aMissingCrashedOrBabblingHelperIsAFailure) {
  struct Case {
    const char* what;
    QString helper;
    QString reason;
  };
  // The last two scripts stay in read after speaking, so their failure comes from the line they
  // wrote and not from their ending.
  const Case cases[] = {
      {"missing", dir_.path() + QStringLiteral("/nothing-here"),
       QStringLiteral("the web sign-in helper could not start")},
      {"ended", script("exit 3\n"), QStringLiteral("the web sign-in helper ended")},
      {"unknown line", script("echo 'hello there'\nread x\n"),
       QStringLiteral("the web sign-in helper said something unknown")},
      {"its own failure", script("echo 'failed the page did not load'\nread x\n"),
       QStringLiteral("the page did not load")},
  };
  for (const Case& c : cases) {
    Seen seen;
    WebLoginProcess process(c.helper);
    process.start(dialog_, redirect_, recorder(seen));
    ASSERT_TRUE(waitUntil([&] { return !seen.events.isEmpty(); }, 20s, "the failure is reported")) << c.what;
    // Leaves time for a second report: the list must hold exactly one failure, even if the helper
    // also ends afterwards.
    test_wait::runEventLoopFor(100ms);
    EXPECT_EQ(seen.events, QStringList{QStringLiteral("failed ") + c.reason}) << c.what;
  }
}

TEST_F(WebLoginProcessRoad, aHelperThatStaysAfterTheCloseIsKilledFiveSecondsLaterUnlessItIsGone) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(clock);
  // Ignores the close and the end of its input.
  const QString helper = script("echo 'loaded https://fb.test/login'\nexec sleep 600\n");
  for (const bool deleted_first : {false, true}) {
    SCOPED_TRACE(deleted_first ? "the process deleted first" : "the process left running");
    Seen seen;
    WebLoginProcess process(helper);
    process.start(dialog_, redirect_, recorder(seen));
    ASSERT_TRUE(waitUntil([&] { return !seen.events.isEmpty(); }, 20s, "the helper reports loading"));
    // This pointer turns null when the QProcess is deleted, which the final wait accepts as an end
    // too.
    QPointer<QProcess> child = process.findChild<QProcess*>();
    ASSERT_TRUE(child);
    // The plain address is kept because the guarded pointer is null after the delete. It only
    // serves as the key for looking up pending calls and is never dereferenced.
    const void* key = child.data();
    process.close();
    if (deleted_first) {
      // As the application does at quit: the pending kill goes with the process.
      delete child.data();
      EXPECT_EQ(platform::cancelDelayedCalls(key), 0u);
      continue;
    }
    // At 4999 ms the helper must still run; one more millisecond makes 5000 and the kill is due.
    // The end is then waited for, because QProcess learns of it through the event loop.
    clock->advance(std::chrono::milliseconds(4999));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->state(), QProcess::Running);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(waitUntil([&] { return !child || child->state() == QProcess::NotRunning; }, 20s,
                          "the helper is killed"));
  }
}

}  // namespace
