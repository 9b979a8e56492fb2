/*
 * Drives the screenshot manager through fakes for hot keys, capture and folder watching, and
 * checks what it stores, uploads and deletes. A test prepares preferences or files, calls make()
 * and then plays the user or the system: it presses a key, ends the capture, reports a folder
 * change, answers the question or posts a link notification. The link callback records the path
 * and returns next_link, the id that ties a temporary copy to its upload. File times and the
 * manual clock both count from kStart, so the numbers in a test decide which screenshots are new.
 */
#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinMetricsManager.h>
#include <PelorinApp/PelorinScreenshotManager.h>
#include <Vorn/PelorinNotifications.h>
#include <platform/ManualClock.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/FakeHotKeyService.h>
#include <platform/desktop/FakeScreenCapture.h>
#include <platform/desktop/FakeScreenshotFolderWatcher.h>
#include <vesk/log_capture.h>

#include <gtest/gtest.h>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <map>
#include <set>
#include <vector>

namespace {

QByteArray png() {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The wall-clock time of the tests: every file time and the manager's "now" count from it.
const QDateTime kStart(QDate(2026, 12, 15), QTime(1, 0, 0));

// Writes a file last written `seconds` after kStart.
void writeFile(const QString& path, const QByteArray& bytes, int seconds = 0) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  // Bytes still buffered when the time is set would be written afterwards and move it, so they go
  // out first.
  ASSERT_TRUE(file.flush());
  ASSERT_TRUE(file.setFileTime(kStart.addSecs(seconds), QFileDevice::FileModificationTime));
}

// The keysym of a printable ASCII character equals its character code, so '4' can stand here
// directly.
const platform::HotKeyCombination kShiftAlt4{'4', platform::HotKeyShift | platform::HotKeyAlt};
const platform::HotKeyCombination kShiftAlt3{'3', platform::HotKeyShift | platform::HotKeyAlt};

// A manager on fake hot keys, capture and folder watch, preferences in a temporary folder and a
// scripted link manager; the first-screenshot question is answered by the test.
class ScreenshotManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink receives names, not codes, so the three codes of interest are found again by
    // comparing both names; other events are dropped. It captures this fixture and therefore has
    // to be removed in TearDown.
    PelorinMetricsManager::setSink([this](const QString& event, const QString& method, const QVariantMap&) {
      for (int32_t code : {22, 23, 24}) {
        if (PelorinMetricsManager::_eventName(code) == event &&
            PelorinMetricsManager::_eventMethod(code) == method) {
          metrics.push_back(code);
        }
      }
    });
    QDir().mkpath(pictures());
  }
  void TearDown() override {
    manager.reset();
    PelorinMetricsManager::setSink({});
  }

  // The fixture creates pictures() but not this nested folder, so a test that needs files here
  // before the manager starts has to make it.
  QString temporary() const { return dir.filePath(QStringLiteral("runtime/pelorin/Screen Shots")); }
  QString pictures() const { return dir.filePath(QStringLiteral("Pictures")); }

  // Starts a manager on whatever preferences and files the test has left. The old one is released
  // first, so that it does not share the fakes with its successor. The fakes and preferences live
  // on, which makes a second call act like a restart of the program.
  void make() {
    manager.reset();
    PelorinScreenshotManager::Services services;
    services.hot_keys = hot_keys;
    services.capture = capture;
    services.watcher = watcher;
    services.prefs = prefs;
    services.links.create_screenshot_link = [this](const QString& path) -> std::optional<std::uint32_t> {
      uploads.push_back(path);
      return next_link;
    };
    services.links.link_done = [this](std::uint32_t id) { return done_links.count(id) > 0; };
    // Keeps the callback instead of answering at once, so a test can act while the question is
    // still open.
    services.ask_first_screenshot = [this](std::function<void(int)> answer) {
      ++questions;
      answer_question = std::move(answer);
    };
    services.temporary_dir = temporary();
    services.screenshot_folder = pictures();
    manager = std::make_shared<PelorinScreenshotManager>(services);
  }

  // Names the link by the id in the notification's data; the sender is null. The tests look at the
  // files right after this call, so they rely on the notification being handled before post()
  // returns.
  static void postLink(const char* name, std::uint32_t id) {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name), nullptr,
                                                       {{QStringLiteral("id"), id}});
  }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(kStart);
  // Members are built in this order and destroyed in reverse: the manual clock is in place before
  // the fakes and the manager exist and outlasts them. In the same way dir has to stay ahead of
  // prefs, which takes its path from it.
  platform::ScopedClock scoped_clock{clock};
  QTemporaryDir dir;
  std::shared_ptr<PAUserPrefs> prefs = std::make_shared<PAUserPrefs>(dir.filePath(QStringLiteral("p.plist")));
  std::shared_ptr<platform::FakeHotKeyService> hot_keys = std::make_shared<platform::FakeHotKeyService>();
  std::shared_ptr<platform::FakeScreenCapture> capture = std::make_shared<platform::FakeScreenCapture>();
  std::shared_ptr<platform::FakeScreenshotFolderWatcher> watcher =
      std::make_shared<platform::FakeScreenshotFolderWatcher>();
  // The id the next upload receives. Setting it to 0 or to nothing makes the upload fail to become
  // a link.
  std::optional<std::uint32_t> next_link = 11;
  std::set<std::uint32_t> done_links;
  std::vector<QString> uploads;
  std::vector<int32_t> metrics;
  int questions = 0;
  // Takes 0 for yes and 1 for no. It is empty until the question has been asked, and calling it
  // before then throws.
  std::function<void(int)> answer_question;
  std::shared_ptr<PelorinScreenshotManager> manager;
};

TEST_F(ScreenshotManagerTest, aFirstStartStoresAndGrabsTheDefaultHotKeys) {
  make();
  // Preferences keep a key code and mask of their own, which are translated for registration: 21
  // with 655360 is stored, and kShiftAlt4 is what gets grabbed. The mask has two bits set, 131072
  // + 524288, matching the two modifiers.
  const QVariantMap expected_area{{QStringLiteral("shortcut_key"), 21},
                                  {QStringLiteral("modifiers"), 655360}};
  EXPECT_EQ(prefs->prefsForKey(PAPrefKeys::area_screenshot_shortcut).toMap(), expected_area);
  EXPECT_EQ(prefs->prefsForKey(PAPrefKeys::fullscreen_screenshot_shortcut)
                .toMap()
                .value(QStringLiteral("shortcut_key")),
            QVariant(20));
  EXPECT_EQ(hot_keys->registered,
            (std::map<int, platform::HotKeyCombination>{{PelorinHotKeyArea, kShiftAlt4},
                                                        {PelorinHotKeyFullScreen, kShiftAlt3}}));
  EXPECT_EQ(manager->hotKeyStatus(PelorinHotKeyArea), platform::HotKeyResult::Registered);
}

TEST_F(ScreenshotManagerTest, aRemovedHotKeyStaysOffUntilTheSettingsSetItAgain) {
  // A stored false means the shortcut was removed, whereas a missing value brings the default, as
  // in the test before. The two must stay distinct, or a removed key would return at the next
  // start.
  prefs->setPref(false, PAPrefKeys::area_screenshot_shortcut);
  make();
  EXPECT_FALSE(manager->area_shortcut());
  EXPECT_EQ(hot_keys->registered.count(PelorinHotKeyArea), 0u);
  EXPECT_TRUE(hot_keys->registered.count(PelorinHotKeyFullScreen));

  // Key code 96 has to come out as keysym 0xffc2, which is F5 in X11, so this also checks the
  // translation for a key that is not a character.
  const PelorinKeyboardShortcut ctrl_f5(96, PelorinControlKeyMask);
  manager->setArea_shortcut(ctrl_f5);
  EXPECT_EQ(hot_keys->registered.at(PelorinHotKeyArea),
            (platform::HotKeyCombination{0xffc2, platform::HotKeyControl}));
  EXPECT_EQ(PelorinKeyboardShortcut::shortcutWithDictionary(
                prefs->prefsForKey(PAPrefKeys::area_screenshot_shortcut)),
            ctrl_f5);
  const int registrations = hot_keys->registrations;
  manager->setArea_shortcut(ctrl_f5);
  EXPECT_EQ(hot_keys->registrations, registrations) << "the same shortcut again changes nothing";

  // Removing a shortcut writes false rather than clearing the preference, which is the form the
  // start of this test reads back as removed.
  manager->setFullscreen_shortcut(std::nullopt);
  EXPECT_EQ(hot_keys->registered.count(PelorinHotKeyFullScreen), 0u);
  EXPECT_EQ(prefs->prefsForKey(PAPrefKeys::fullscreen_screenshot_shortcut), QVariant(false));
}

TEST_F(ScreenshotManagerTest, aCombinationAnotherProgramHoldsIsReportedUnavailable) {
  // Has to be in place before make(), because the manager registers its keys while starting. One
  // refusal does not affect the other key, and setting a free combination later replaces the
  // Unavailable status.
  hot_keys->taken.insert({kShiftAlt4.keysym, kShiftAlt4.modifiers});
  make();
  EXPECT_EQ(manager->hotKeyStatus(PelorinHotKeyArea), platform::HotKeyResult::Unavailable);
  EXPECT_EQ(manager->hotKeyStatus(PelorinHotKeyFullScreen), platform::HotKeyResult::Registered);
  manager->setArea_shortcut(PelorinKeyboardShortcut(0, PelorinAlternateKeyMask));
  EXPECT_EQ(manager->hotKeyStatus(PelorinHotKeyArea), platform::HotKeyResult::Registered);
}

TEST_F(ScreenshotManagerTest, ownHotKeysCaptureAndUploadOnePictureAtATime) {
  vesk::log::Capture log;
  make();
  ASSERT_TRUE(hot_keys->press(kShiftAlt4));
  // Arrives while the area capture is still unfinished. The press itself succeeds because the key
  // is registered, but it only leaves a log line and starts no second capture.
  ASSERT_TRUE(hot_keys->press(kShiftAlt3));
  ASSERT_EQ(capture->started.size(), 1u);
  EXPECT_EQ(capture->started[0].kind, platform::CaptureKind::Area);
  EXPECT_TRUE(log.contains("screencapture process already running"));
  EXPECT_TRUE(manager->screencapture_task());

  const QString path = capture->started[0].path;
  EXPECT_EQ(QFileInfo(path).path(), temporary());
  EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("Screen Shot ")));
  // Qt gives each class of user one hex digit in the permission flags, so 0x0077 covers group and
  // others and leaves out the owner's digits.
  EXPECT_EQ(QFileInfo(temporary()).permissions() & 0x0077, 0) << "only the user enters the folder";
  ASSERT_TRUE(capture->finish(png()));
  EXPECT_FALSE(manager->screencapture_task());
  EXPECT_EQ(uploads, std::vector<QString>{path});
  EXPECT_EQ(manager->link_map()->objectForKey(11), path);

  // Cancelled (no picture) and broken off: no link.
  hot_keys->press(kShiftAlt3);
  capture->finish({});
  hot_keys->press(kShiftAlt3);
  capture->finish({}, platform::CaptureEnd::Failed);
  EXPECT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(log.contains("screen area capture failed"));
}

TEST_F(ScreenshotManagerTest, twoCapturesInOneSecondGetTwoFiles) {
  make();
  hot_keys->press(kShiftAlt3);
  const QString first = capture->started.back().path;
  capture->finish(png());
  // The manual clock has not moved since the first press, so both names come from the same second
  // and only the added number can separate them.
  hot_keys->press(kShiftAlt3);
  const QString second = capture->started.back().path;
  EXPECT_NE(first, second);
  // This Monday belongs to ISO week 1 of 2025, so a format using the week-based year would print
  // 2025 instead of 2024. The second argument is the attempt: 1 adds nothing to the name, 2 adds "
  // (2)".
  const QDateTime new_year_week(QDate(2024, 12, 30), QTime(23, 59, 58));
  EXPECT_EQ(PelorinScreenshotManager::captureFileName(new_year_week, 1),
            QStringLiteral("Screen Shot 2024-12-30 at 23.59.58.png"));
  EXPECT_EQ(PelorinScreenshotManager::captureFileName(new_year_week, 2),
            QStringLiteral("Screen Shot 2024-12-30 at 23.59.58 (2).png"));
}

TEST_F(ScreenshotManagerTest, uploadsThatEndDeleteTheirCopiesAndRunningOnesKeepThem) {
  make();
  std::map<std::uint32_t, QString> copies;
  for (std::uint32_t id : {11u, 12u, 13u}) {
    next_link = id;
    hot_keys->press(kShiftAlt3);
    copies[id] = capture->started.back().path;
    capture->finish(png());
  }
  // Only 11 counts as done. The status notice for 12 therefore leaves its copy alone, while the
  // deleted notice removes 13 although link_done is false for it too.
  done_links = {11};
  postLink(PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION, 11);
  postLink(PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION, 12);
  // Failed and canceled links leave the link manager through this one.
  postLink(PELORIN_LINK_TRANSACTION_DELETED_NOTIFICATION, 13);
  EXPECT_FALSE(QFile::exists(copies[11]));
  EXPECT_TRUE(QFile::exists(copies[12])) << "still uploading";
  EXPECT_FALSE(QFile::exists(copies[13]));
  EXPECT_EQ(manager->link_map()->allKeys(), QList<std::uint32_t>{12});

  // The core's refusal (0) and nobody signed in (nothing) keep no entry.
  for (std::optional<std::uint32_t> refused :
       {std::optional<std::uint32_t>(0), std::optional<std::uint32_t>()}) {
    next_link = refused;
    hot_keys->press(kShiftAlt3);
    capture->finish(png());
  }
  EXPECT_EQ(manager->link_map()->allKeys(), QList<std::uint32_t>{12});
}

struct WatchCase {
  QVariant stored;
  bool watch;
  bool first;
};

TEST_F(ScreenshotManagerTest, theStoredSettingDecidesWatchingAndTheQuestion) {
  // Only "1" and "0" are settled answers. A missing value and an unknown text such as "yes" both
  // mean watching with the question still open.
  const WatchCase cases[] = {{QVariant(), true, true},
                             {QStringLiteral("1"), true, false},
                             {QStringLiteral("0"), false, false},
                             {QStringLiteral("yes"), true, true}};
  for (const WatchCase& c : cases) {
    prefs->setPref(c.stored, PAPrefKeys::upload_screenshots);
    make();
    EXPECT_EQ(manager->watch(), c.watch) << c.stored.toString().toStdString();
    EXPECT_EQ(manager->first_screenshot(), c.first) << c.stored.toString().toStdString();
    EXPECT_EQ(watcher->watching, c.watch);
    EXPECT_EQ(watcher->folder, pictures());
  }
  // The last case left a manager that already watches, so switching on is no change and "yes"
  // stays stored. Switching off writes "0" and also settles the question; only the switch back on
  // writes "1".
  manager->setWatch(true);
  EXPECT_EQ(prefs->prefsForKey(PAPrefKeys::upload_screenshots), QVariant(QStringLiteral("yes")))
      << "unchanged";
  manager->setWatch(false);
  EXPECT_EQ(prefs->prefsForKey(PAPrefKeys::upload_screenshots), QVariant(QStringLiteral("0")));
  EXPECT_FALSE(manager->first_screenshot());
  EXPECT_FALSE(watcher->watching);
  manager->setWatch(true);
  EXPECT_EQ(prefs->prefsForKey(PAPrefKeys::upload_screenshots), QVariant(QStringLiteral("1")));
  EXPECT_TRUE(watcher->watching);
}

TEST_F(ScreenshotManagerTest, theFirstScreenshotAsksAndNoTurnsThePickupOff) {
  make();
  const QString shot = pictures() + QStringLiteral("/Screenshot from 2026-12-15 01-02-03.png");
  // Five seconds after kStart, the time at which the manager was made, so the file counts as new.
  writeFile(shot, png(), 5);
  ASSERT_TRUE(watcher->change());
  ASSERT_EQ(questions, 1);
  // The copy is made before the question is answered, so that yes has a file to upload and no has
  // one to delete.
  const QString copy = temporary() + QStringLiteral("/Screenshot from 2026-12-15 01-02-03.png");
  EXPECT_TRUE(QFile::exists(copy));
  // A change while the question is open starts no second scan.
  watcher->change();
  EXPECT_EQ(questions, 1);
  answer_question(1);
  EXPECT_FALSE(manager->watch());
  EXPECT_FALSE(watcher->watching);
  EXPECT_EQ(prefs->prefsForKey(PAPrefKeys::upload_screenshots), QVariant(QStringLiteral("0")));
  EXPECT_FALSE(QFile::exists(copy));
  EXPECT_TRUE(QFile::exists(shot)) << "the user's own file stays";
  EXPECT_TRUE(uploads.empty());
  EXPECT_EQ(metrics, std::vector<int32_t>{23});
}

TEST_F(ScreenshotManagerTest, yesUploadsTheCopyAndLaterScreenshotsGoWithoutAsking) {
  make();
  writeFile(pictures() + QStringLiteral("/Screenshot_20261215_010203.png"), png(), 5);
  watcher->change();
  answer_question(0);
  EXPECT_EQ(prefs->prefsForKey(PAPrefKeys::upload_screenshots), QVariant(QStringLiteral("1")));
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0], temporary() + QStringLiteral("/Screenshot_20261215_010203.png"));
  EXPECT_EQ(metrics, (std::vector<int32_t>{24, 22}));

  // Nothing newer: the scan takes nothing again.
  watcher->change();
  EXPECT_EQ(uploads.size(), 1u);
  // One written at the same time as the one taken is not taken again; a later one is.
  writeFile(pictures() + QStringLiteral("/Screenshot_20261215_010203 copy.png"), png(), 5);
  // The first pickup left its mark at 5 seconds, and only later times pass it: the file at 5 is
  // skipped and this one at 6 brings the uploads to 2.
  writeFile(pictures() + QStringLiteral("/Screenshot_20261215_010204.png"), png(), 6);
  watcher->change();
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(uploads.size(), 2u);
}

TEST_F(ScreenshotManagerTest, screenshotsFromBeforeTheManagerOrTheSwitchAreNeverTaken) {
  prefs->setPref(QStringLiteral("1"), PAPrefKeys::upload_screenshots);
  writeFile(pictures() + QStringLiteral("/Screenshot old.png"), png(), -5);
  make();
  watcher->change();
  EXPECT_TRUE(uploads.empty());
  manager->setWatch(false);
  writeFile(pictures() + QStringLiteral("/Screenshot while off.png"), png(), 5);
  // Moves the present past the file written at 5 seconds. Were the clock still at kStart when
  // watching resumes, that file would be newer than the switch and would count as new.
  clock->setCurrentDateTime(kStart.addSecs(10));
  manager->setWatch(true);
  watcher->change();
  EXPECT_TRUE(uploads.empty());
}

TEST_F(ScreenshotManagerTest, leftoverCopiesOfAnEarlierRunAreDeletedAtStart) {
  // Made by the test, since the leftover has to exist before make(): the clean-up belongs to the
  // start of the manager.
  QDir().mkpath(temporary());
  writeFile(temporary() + QStringLiteral("/Screen Shot old.png"), png());
  make();
  EXPECT_FALSE(QFile::exists(temporary() + QStringLiteral("/Screen Shot old.png")));
}

}  // namespace
