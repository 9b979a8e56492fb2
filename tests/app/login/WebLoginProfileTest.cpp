// The web sign-in's profile folder, removed when the user signs out: everything in it goes, and
// no symbolic link is followed out of it.
#include "PelorinLogin/WebLoginProfile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// True only if every byte was accepted; the file is closed on return.
bool writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Points XDG_DATA_HOME into a temporary folder, so that the removals under test work there and not
// on the profile of whoever runs them.
class WebLoginProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    previous_ = qgetenv("XDG_DATA_HOME");
    // qgetenv gives an empty array for an unset variable as well as for an empty one, so this flag
    // tells TearDown whether to restore or to unset.
    had_previous_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toLocal8Bit());
    // Files of the user's elsewhere, which links inside the profile point at.
    ASSERT_TRUE(QDir().mkpath(outside()));
    ASSERT_TRUE(writeFile(outside() + QStringLiteral("/keep.txt"), "keep"));
  }
  void TearDown() override {
    if (had_previous_) {
      qputenv("XDG_DATA_HOME", previous_);
    } else {
      qunsetenv("XDG_DATA_HOME");
    }
  }
  QString outside() const { return home_.filePath(QStringLiteral("elsewhere")); }
  // Reads the content back instead of only asking whether the file exists, so an emptied file is
  // noticed too.
  void expectOutsideUntouched() const {
    QFile kept(outside() + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "a link was followed out of the profile";
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
  }

  QTemporaryDir home_;
  QByteArray previous_;
  bool had_previous_ = false;
};

TEST_F(WebLoginProfileTest, theFolderLiesInTheUsersDataFolder) {
  EXPECT_EQ(web_login_profile::folder(), home_.filePath(QStringLiteral("data/Pelorin/web-login")));
}

TEST_F(WebLoginProfileTest, removingTakesTheWholeTreeAndNoLinkIsFollowed) {
  const QString profile = web_login_profile::folder();
  ASSERT_TRUE(QDir().mkpath(profile + QStringLiteral("/Default/Local Storage/leveldb")));
  ASSERT_TRUE(writeFile(profile + QStringLiteral("/Cookies"), "session=1"));
  ASSERT_TRUE(writeFile(profile + QStringLiteral("/Default/Local Storage/leveldb/000003.log"), "x"));
  // One link leads to a folder and the other, deeper down, to a file. Following the first would
  // empty the outside folder; following the second would take keep.txt.
  ASSERT_TRUE(QFile::link(outside(), profile + QStringLiteral("/linked-folder")));
  ASSERT_TRUE(
      QFile::link(outside() + QStringLiteral("/keep.txt"), profile + QStringLiteral("/Default/linked-file")));

  EXPECT_TRUE(web_login_profile::remove());
  EXPECT_FALSE(QFileInfo::exists(profile));
  EXPECT_TRUE(QDir(home_.filePath(QStringLiteral("data/Pelorin"))).exists()) << "only the profile goes";
  expectOutsideUntouched();
  EXPECT_TRUE(QDir(outside()).exists());
}

TEST_F(WebLoginProfileTest, aProfileThatIsALinkIsRemovedAsALink) {
  // Only the parent is made, which leaves the profile's own name free for the link.
  ASSERT_TRUE(QDir().mkpath(home_.filePath(QStringLiteral("data/Pelorin"))));
  ASSERT_TRUE(QFile::link(outside(), web_login_profile::folder()));

  EXPECT_TRUE(web_login_profile::remove());
  // exists() looks through a link at its target and is also false for a dangling link, so the link
  // itself is asked about separately.
  EXPECT_FALSE(QFileInfo(web_login_profile::folder()).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(web_login_profile::folder()));
  expectOutsideUntouched();
}

TEST_F(WebLoginProfileTest, nothingToRemoveIsNoFailureAndTheRootIsNeverRemoved) {
  // The temporary home is new for each test, so no profile was ever made here; an absent folder
  // counts as removed, even when its parents are absent too.
  EXPECT_TRUE(web_login_profile::remove());
  EXPECT_TRUE(web_login_profile::removeTree(home_.filePath(QStringLiteral("no/such/folder"))));
  EXPECT_FALSE(web_login_profile::removeTree(QStringLiteral("/")));
}

}  // namespace
