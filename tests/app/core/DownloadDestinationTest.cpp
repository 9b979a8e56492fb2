/*
 * Checks which folder the download destination manager starts on, what it stores, and when it
 * falls back to Downloads. The fixture gives every test a temporary home with its own preference
 * store, and services() hands the manager callbacks that work on the fixture's fields instead of
 * the real framework. A typical test chooses a folder, spoils it on disk, calls
 * ensureDownloadDestination() and then looks at the manager, the stored preference, the recorded
 * hand-overs and the captured log. The store has to be installed before a manager is built,
 * because a manager takes its starting folder from it.
 */
#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PelorinDownloadDestinationManager.h"

#include <vesk/log_capture.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

constexpr char kLog[] = "OSX.DownloadDestinationManager";

// A manager on a preference store in a temporary folder, with the framework's part recorded.
class DownloadDestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // The store is shared by the whole process, so TearDown drops it before the temporary folder
    // that holds its file goes away.
    PAUserPrefs::setSharedInstance(std::make_shared<PAUserPrefs>(home.filePath("preferences.plist")));
    QDir(home.path()).mkpath("framework-downloads");
    QDir(home.path()).mkpath("Downloads");
    QDir(home.path()).mkpath("chosen");
  }
  void TearDown() override { PAUserPrefs::setSharedInstance(nullptr); }

  // The callbacks capture the fixture and read its fields at each call, so a test can point
  // downloads elsewhere without building new services. The second and third share
  // framework_folder: what the manager sets there is what it reads back.
  PelorinDownloadDestinationManager::Services services() {
    return {
        [this](const QString& path, bool fallback) {
          handed.push_back({path, fallback});
        },
        [this] { return framework_folder; },
        [this](const QString& path) { framework_folder = path; },
        [this] { return downloads; },
    };
  }
  QString path(const char* name) const { return home.filePath(name); }
  QVariant pref() const { return PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::download_directory); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& line : capture.lines(kLog)) out.push_back(line.text);
    return out;
  }

  // Has to stay above framework_folder and downloads: their initialisers call path(), which needs
  // home to be built already.
  QTemporaryDir home;
  QString framework_folder = path("framework-downloads");
  QString downloads = path("Downloads");
  std::vector<std::pair<QString, bool>> handed;
  vesk::log::Capture capture;
};

TEST_F(DownloadDestinationTest, aChosenFolderIsStoredAndHandedOver) {
  PelorinDownloadDestinationManager manager(services());
  EXPECT_EQ(manager.download_destination(), framework_folder);
  manager.setDownloadDestination(path("chosen"));
  EXPECT_EQ(manager.download_destination(), path("chosen"));
  EXPECT_EQ(pref().toString(), path("chosen"));
  // The flag is false for a folder that was chosen and true for one the manager fell back to.
  EXPECT_EQ(handed, (std::vector<std::pair<QString, bool>>{{path("chosen"), false}}));
  EXPECT_EQ(framework_folder, path("chosen"));

  // A new manager starts with the stored folder.
  PelorinDownloadDestinationManager again(services());
  EXPECT_EQ(again.download_destination(), path("chosen"));
}

TEST_F(DownloadDestinationTest, aPreferenceNamingAFileStartsOnTheFrameworksFolderAndChangesNothing) {
  QFile file(path("a-file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // Written straight to the store before any manager exists, so the bad value is met at the start
  // and not through setDownloadDestination().
  PAUserPrefs::sharedInstance()->setPref(path("a-file"), PAPrefKeys::download_directory);
  PelorinDownloadDestinationManager manager(services());
  EXPECT_EQ(manager.download_destination(), path("framework-downloads"));
  EXPECT_TRUE(manager.ensureDownloadDestination());
  // Starting on the framework's folder does not count as a fallback: the rejected value stays
  // stored, and nothing is handed over or logged.
  EXPECT_EQ(pref().toString(), path("a-file"));
  EXPECT_TRUE(handed.empty());
  EXPECT_TRUE(lines().empty());
}

TEST_F(DownloadDestinationTest, anUnusableFolderFallsBackToDownloadsWithItsReason) {
  QFile file(path("a-file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  struct Case {
    const char* name;
    QString destination;
    std::string reason;
  };
  const Case cases[] = {
      {"deleted", path("chosen"), "destination directory doesn't exist"},
      {"file", path("a-file"), "destination isn't directory"},
  };
  for (const Case& c : cases) {
    PelorinDownloadDestinationManager manager(services());
    // The setter accepts a path that is no folder, which the "file" case relies on; the check
    // comes later, in ensureDownloadDestination(). In the "deleted" case the folder still exists
    // here and is removed just after.
    manager.setDownloadDestination(c.destination);
    if (std::string(c.name) == "deleted") {
      ASSERT_TRUE(QDir(c.destination).removeRecursively());
    }
    // Choosing the folder has already recorded a hand-over with false. Clearing leaves only what
    // the ensure call itself adds.
    handed.clear();
    capture.clear();

    EXPECT_TRUE(manager.ensureDownloadDestination()) << c.name;
    EXPECT_EQ(manager.download_destination(), downloads) << c.name;
    EXPECT_EQ(pref().toString(), downloads) << c.name;
    EXPECT_EQ(handed, (std::vector<std::pair<QString, bool>>{{downloads, true}})) << c.name;
    EXPECT_EQ(framework_folder, downloads) << c.name;
    EXPECT_EQ(lines(),
              (std::vector<std::string>{manager.description().toStdString() + ": " + c.reason +
                                        ", falling back to download folder: " + downloads.toStdString()}))
        << c.name;
  }
}

TEST_F(DownloadDestinationTest, aReadOnlyFolderFallsBack) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  QDir(home.path()).mkpath("read-only");
  // The owner can still list and enter the folder, so writing is the one thing that fails.
  ASSERT_TRUE(QFile::setPermissions(path("read-only"), QFile::ReadOwner | QFile::ExeOwner));
  PelorinDownloadDestinationManager manager(services());
  manager.setDownloadDestination(path("read-only"));
  EXPECT_TRUE(manager.ensureDownloadDestination());
  EXPECT_EQ(manager.download_destination(), downloads);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_NE(lines()[0].find("destination isn't writable, falling back to download folder"),
            std::string::npos);
}

// The fallback is checked too: a Downloads path that is not a folder is never stored or handed over.
TEST_F(DownloadDestinationTest, anUnusableFallbackIsNeitherStoredNorHandedOver) {
  QFile file(path("not-a-folder"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  downloads = path("not-a-folder");
  PelorinDownloadDestinationManager manager(services());
  manager.setDownloadDestination(path("chosen"));
  ASSERT_TRUE(QDir(path("chosen")).removeRecursively());
  handed.clear();

  EXPECT_FALSE(manager.ensureDownloadDestination());
  // With no usable folder at all the manager keeps the chosen one, even though it is gone, and
  // reports the failure through its return value.
  EXPECT_EQ(manager.download_destination(), path("chosen"));
  EXPECT_EQ(pref().toString(), path("chosen"));
  EXPECT_TRUE(handed.empty());
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_NE(lines()[0].find("neither is the download folder"), std::string::npos);
}

// A Downloads folder that does not exist yet is made.
TEST_F(DownloadDestinationTest, aMissingDownloadsFolderIsMade) {
  // The parent folder is missing too, so the whole path has to be created.
  downloads = path("new/Downloads");
  PelorinDownloadDestinationManager manager(services());
  manager.setDownloadDestination(path("gone"));
  EXPECT_TRUE(manager.ensureDownloadDestination());
  EXPECT_TRUE(QFileInfo(downloads).isDir());
  EXPECT_EQ(manager.download_destination(), downloads);
}

}  // namespace
