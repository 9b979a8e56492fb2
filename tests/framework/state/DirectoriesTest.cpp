/*
 * Checks which folders the directory manager reports and creates, how the log manager rolls the
 * logs at its start, and the texts of file system errors. The fixture redirects the environment
 * variables for home and cache into a temporary folder, and each test then constructs its own
 * managers, so the paths they work out lie inside it. The order matters: files that stand for an
 * earlier run, or that block a folder, must be written before the manager that is to meet them is
 * constructed.
 */
#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinFileSystemError.h>
#include <Vorn/PelorinLogManager.h>
#include <Vorn/PelorinPeerTransaction.h>

#include <vesk/log_capture.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>

namespace {

// Points home and the cache folder at a fresh temporary folder for one test.
class DirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The old values must be read before they are overwritten below, since TearDown puts them back
    // for the tests that follow in this process.
    saved_home_ = qgetenv("HOME");
    saved_cache_ = qgetenv("XDG_CACHE_HOME");
    home_ = dir_.path() + QStringLiteral("/home");
    cache_ = dir_.path() + QStringLiteral("/cache");
    // Only home is created. The cache folder is left missing, so the manager has to make the whole
    // path below it.
    QDir().mkpath(home_);
    qputenv("HOME", home_.toLocal8Bit());
    qputenv("XDG_CACHE_HOME", cache_.toLocal8Bit());
  }

  void TearDown() override {
    qputenv("HOME", saved_home_);
    qputenv("XDG_CACHE_HOME", saved_cache_);
  }

  // Creates the missing parent folders first, so a path such as "folder.log/inside.txt" also
  // yields a folder whose name ends in ".log".
  static void write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
  }

  // A file that is missing or cannot be opened reads as empty, just like an empty file, so callers
  // compare against text that is not empty.
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Deleted with its contents when the fixture is destroyed, which is after TearDown has pointed
  // the environment away from it.
  QTemporaryDir dir_;
  QByteArray saved_home_, saved_cache_;
  QString home_, cache_;
};

TEST_F(DirectoriesTest, foldersAreMadeWhereTheyBelong) {
  PelorinDirectoryManager directories;
  EXPECT_EQ(directories.download_directory(), home_ + QStringLiteral("/Downloads"));
  EXPECT_TRUE(QFileInfo(directories.download_directory()).isDir());

  const QString persistent = directories.persistent_directory();
  EXPECT_EQ(persistent, home_ + QStringLiteral("/.pelorin"));
  const auto perms = std::filesystem::status(persistent.toStdString()).permissions();
  // Exact equality with 0700: a single permission bit for group or others fails the test, whatever
  // the umask of the process.
  EXPECT_EQ(perms, std::filesystem::perms::owner_all);

  const QString app_cache = cache_ + QStringLiteral("/org.pelorin.Pelorin");
  EXPECT_EQ(directories.non_persistent_directory(), app_cache);
  EXPECT_EQ(std::filesystem::status(app_cache.toStdString()).permissions(),
            std::filesystem::perms::owner_all);
  EXPECT_EQ(directories.log_directory(), app_cache + QStringLiteral("/logs"));
  EXPECT_TRUE(QFileInfo(directories.log_directory()).isDir());
  EXPECT_EQ(directories.avatar_cache_directory(), app_cache + QStringLiteral("/avatar_cache"));
  EXPECT_TRUE(QFileInfo(directories.avatar_cache_directory()).isDir());
  EXPECT_EQ(directories.device_id_file(), persistent + QStringLiteral("/device.uuid"));
  // The manager only names this file; asking for its path must not create it.
  EXPECT_FALSE(QFileInfo::exists(directories.device_id_file()));
  EXPECT_TRUE(directories.temporary_files_directory().isNull());
  // The space is read for the current download folder, so it is above zero while that folder
  // exists and drops to 0 below as soon as the setter names a missing one.
  EXPECT_GT(directories.free_space(), 0u);

  directories.setDownload_directory(dir_.path() + QStringLiteral("/elsewhere"));
  EXPECT_EQ(directories.download_directory(), dir_.path() + QStringLiteral("/elsewhere"));
  // A folder that does not exist has no free space to read.
  EXPECT_EQ(directories.free_space(), 0u);
}

TEST_F(DirectoriesTest, transferFoldersTakeOnlyPlainNames) {
  PelorinDirectoryManager directories;
  const QString downloads = directories.download_directory();
  EXPECT_EQ(directories.downloadDirectoryForMetaId(QStringLiteral("a1b2-C3_d.4")),
            downloads + "/a1b2-C3_d.4");
  EXPECT_TRUE(QFileInfo(downloads + "/a1b2-C3_d.4").isDir());
  PelorinPeerTransaction::Init init;
  init.id_ = 1;
  init.meta_id = QStringLiteral("srv-1");
  // The folder takes its name from meta_id, "srv-1", and not from the numeric id_.
  EXPECT_EQ(directories.downloadDirectoryForTransaction(PelorinPeerTransaction(init)), downloads + "/srv-1");
  vesk::log::Capture capture;
  // Each name would leave the download folder, mean the folder itself, add a level or put a
  // control character in a file name. The result must be null, not a cleaned-up path.
  for (const char* bad : {"..", ".", "../escape", "a/b", "", "x\ny"}) {
    EXPECT_TRUE(directories.downloadDirectoryForMetaId(QString::fromLatin1(bad)).isNull()) << bad;
  }
  // From home/Downloads the name "../escape" resolves to home/escape, so nothing may have been
  // created there.
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + QStringLiteral("/home/escape")));
  EXPECT_TRUE(capture.contains("unable to create transaction download folder"));
}

TEST_F(DirectoriesTest, aFileInPlaceOfAFolderCountsAsPresentButHoldsNoFolders) {
  write(home_ + QStringLiteral("/.pelorin"), "not a folder");
  write(cache_ + QStringLiteral("/org.pelorin.Pelorin"), "not a folder");
  vesk::log::Capture capture;
  PelorinDirectoryManager directories;
  // Both paths are returned although they are plain files: existence is enough at this level, and
  // the trouble shows only when a folder has to be made inside.
  EXPECT_EQ(directories.persistent_directory(), home_ + QStringLiteral("/.pelorin"));
  EXPECT_EQ(directories.non_persistent_directory(), cache_ + QStringLiteral("/org.pelorin.Pelorin"));
  EXPECT_TRUE(directories.log_directory().isNull());
  EXPECT_TRUE(directories.avatar_cache_directory().isNull());
  const auto lines = capture.lines("Vorn-Kit.DirectoryManager");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].type, vesk::log::Type::error);
  // The description holds the object's address, which differs from run to run, so the line is
  // checked in pieces.
  EXPECT_NE(lines[0].text.find("<PelorinDirectoryManager: 0x"), std::string::npos);
  EXPECT_NE(lines[0].text.find(": unable to create log folder: "), std::string::npos);
  EXPECT_NE(lines[1].text.find(": unable to create avatar cache folder: "), std::string::npos);

  PelorinLogManager logs;
  // Without a log folder the paths are null, not a bare "/current_state.log" at the root of the
  // file system.
  EXPECT_TRUE(logs.current_log_path().isNull());
  EXPECT_TRUE(logs.last_log_path().isNull());
  EXPECT_TRUE(logs.crash_report_path().isNull());
}

TEST_F(DirectoriesTest, startRollsTheLogAndRemovesOldLogFilesOnly) {
  PelorinDirectoryManager directories;
  const QString logs_folder = directories.log_directory();
  // The two texts tell the files apart after the roll: "previous run" must move to the last log,
  // and "older run" must be gone.
  write(logs_folder + QStringLiteral("/current_state.log"), "previous run");
  write(logs_folder + QStringLiteral("/last_state.log"), "older run");
  const QString pelorin = home_ + QStringLiteral("/.pelorin");
  // Of these three entries only the first is a plain file ending in ".log". The second matches by
  // name but is a folder, and the third has another suffix, so both must survive.
  write(pelorin + QStringLiteral("/stray.log"), "x");
  write(pelorin + QStringLiteral("/folder.log/inside.txt"), "kept");
  write(pelorin + QStringLiteral("/device.uuid"), "kept");

  PelorinLogManager logs;
  EXPECT_EQ(logs.logFolder(), logs_folder);
  EXPECT_EQ(logs.current_log_path(), logs_folder + QStringLiteral("/current_state.log"));
  EXPECT_EQ(logs.crash_report_path(), logs_folder + QStringLiteral("/last_crash.crash"));
  EXPECT_EQ(read(logs.last_log_path()), QByteArray("previous run"));
  // The roll moves the current log away and does not create a new one, which is why the second
  // manager below finds nothing to move.
  EXPECT_FALSE(QFileInfo::exists(logs.current_log_path()));
  EXPECT_FALSE(QFileInfo::exists(pelorin + QStringLiteral("/stray.log")));
  EXPECT_EQ(read(pelorin + QStringLiteral("/folder.log/inside.txt")), QByteArray("kept"));
  EXPECT_TRUE(QFileInfo::exists(pelorin + QStringLiteral("/device.uuid")));

  // The roll removes the older log first: a start that finds no current log keeps none.
  PelorinLogManager again;
  EXPECT_FALSE(QFileInfo::exists(again.last_log_path()));
}

TEST_F(DirectoriesTest, aRollThatFailsIsLoggedAndTheStartGoesOn) {
  PelorinDirectoryManager directories;
  const QString logs_folder = directories.log_directory();
  write(logs_folder + QStringLiteral("/current_state.log"), "previous run");
  // A folder in place of the older log can be neither removed nor replaced.
  write(logs_folder + QStringLiteral("/last_state.log/inside"), "x");
  vesk::log::Capture capture;
  PelorinLogManager logs;
  const auto lines = capture.lines("Vorn-Kit.LogManager");
  // The failed removal does not end the roll: the move is still tried and fails as well, which
  // gives two lines in that order. The current log must keep its text.
  ASSERT_EQ(lines.size(), 2u);
  const std::string self = logs.description().toStdString();
  EXPECT_EQ(lines[0].type, vesk::log::Type::error);
  EXPECT_EQ(lines[0].text, self + ": unable to remove existing log: " + logs.last_log_path().toStdString());
  EXPECT_EQ(lines[1].type, vesk::log::Type::error);
  EXPECT_EQ(lines[1].text, self + ": unable to move existing log: " + logs.current_log_path().toStdString());
  EXPECT_EQ(read(logs.current_log_path()), QByteArray("previous run"));
}

TEST(FileSystemErrorTest, textsAndReasons) {
  const auto plain = PelorinFileSystemError::errorWithCode(PelorinFileSystemError::PathDoesNotExist);
  EXPECT_EQ(plain.domain, QStringLiteral("Vorn.FileSystemErrorDomain"));
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.localizedDescription(), QStringLiteral("Path doesn't exist"));
  // Code 0 is a real error here, not success, and the reason is joined to the fixed text with a
  // colon.
  const auto reasoned = PelorinFileSystemError::errorWithCode(0, QStringLiteral("needs 2 GB"));
  EXPECT_EQ(reasoned.localizedDescription(), QStringLiteral("Not enough free space: needs 2 GB"));
  EXPECT_EQ(PelorinFileSystemError::_stringFromCode(2), QStringLiteral("No data to write"));
  EXPECT_EQ(PelorinFileSystemError::_stringFromCode(3), QStringLiteral("Unable to write"));
  // Texts exist for codes 0 to 3, so 4 is the first without one and gives null. The full
  // description still has to say something for an unknown code such as 9.
  EXPECT_TRUE(PelorinFileSystemError::_stringFromCode(4).isNull());
  EXPECT_FALSE(PelorinFileSystemError::errorWithCode(9).localizedDescription().isEmpty());
}

}  // namespace
