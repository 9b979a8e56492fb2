/*
 * Checks which addresses a DesktopWorkspace passes on to the desktop and what it does when asked
 * to reveal a file. Handlers are set for a list of URL schemes during each test, so an address
 * opened through QDesktopServices lands in the fixture's recorder and starts no program. The tests
 * compare the workspace's return value with that record: a refusal must leave it empty, and an
 * accepted request must add its URL.
 */
#include "UrlRecorder.h"
#include "platform/desktop/DesktopWorkspace.h"

#include <QDesktopServices>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform {
namespace {

// A scheme without an entry would go to the real desktop if the workspace let it through, so a
// scheme used in a test belongs here.
const char* const kSchemes[] = {"http", "https", "file", "pelorin", "javascript", "ftp", "mailto"};

class DesktopWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* scheme : kSchemes)
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder_, "open");
  }
  // The handlers are global to the process and point at recorder_, which dies with the fixture, so
  // they are removed after each test.
  void TearDown() override {
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }

  test::UrlRecorder recorder_;
  DesktopWorkspace workspace_;
};

TEST_F(DesktopWorkspaceTest, opensOnlyWebAddressesWithAHost) {
  const char* const refused[] = {
      "file:///etc/passwd",  "pelorin://send/user/x", "javascript:alert(1)",
      "ftp://example.org/a", "mailto:a@example.org",  "https://",
      "http:relative",       "not a url at all",
  };
  for (const char* text : refused) EXPECT_FALSE(workspace_.openUrl(QUrl(QString::fromLatin1(text)))) << text;
  EXPECT_TRUE(recorder_.urls.isEmpty());

  EXPECT_TRUE(workspace_.openUrl(QUrl(QStringLiteral("https://example.org/account?token=a%20b"))));
  EXPECT_TRUE(workspace_.openUrl(QUrl(QStringLiteral("HTTP://Example.org/help"))));
  ASSERT_EQ(recorder_.urls.size(), 2);
  EXPECT_EQ(recorder_.urls[0].toString(QUrl::FullyEncoded),
            QStringLiteral("https://example.org/account?token=a%20b"));
  // QUrl lowercases the host while parsing, so Example.org is recorded as example.org.
  EXPECT_EQ(recorder_.urls[1].host(), QStringLiteral("example.org"));
}

TEST_F(DesktopWorkspaceTest, revealingWithoutAFileManagerOpensTheFolder) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("a file.txt"));
  QFile(file).open(QIODevice::WriteOnly);
  // No session bus (and no display to start one for it): nothing can show the file selected.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");

  EXPECT_FALSE(workspace_.revealFile(dir.filePath(QStringLiteral("missing.txt"))));
  EXPECT_FALSE(workspace_.revealFile(QString()));
  EXPECT_TRUE(recorder_.urls.isEmpty());

  EXPECT_TRUE(workspace_.revealFile(file));
  // The fallback opens the containing folder, not the file itself: one URL, for the temporary
  // directory.
  EXPECT_EQ(recorder_.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
}

}  // namespace
}  // namespace platform
