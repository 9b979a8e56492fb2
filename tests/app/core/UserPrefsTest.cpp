/*
 * Tests the preference store PAUserPrefs and PelorinSoundsManager, which keeps its switch in that
 * store. A value given to setPref can be read back from the store at once, but it is sure to be in
 * the file only when setPrefNow returns or the store has been destroyed. The tests therefore look
 * at the disk only after one of these two points, and do so through a separate reader that knows
 * nothing of the store's memory.
 */
#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PelorinSoundsManager.h"

#include "platform/desktop/XmlPropertyListFile.h"

#include <QDir>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>

#include <vesk/log_capture.h>

#include <gtest/gtest.h>

namespace {

class UserPrefsTest : public ::testing::Test {
 protected:
  // Parses the file again on each call, so it shows what was written and not what a store holds in
  // memory.
  QVariantMap onDisk() const { return platform::XmlPropertyListFile(path_).load().values; }

  QTemporaryDir dir_;
  // Built from `dir_`, which must therefore be declared first. The Pelorin folder does not exist
  // yet, so the first write has to create it.
  QString path_ = dir_.filePath(QStringLiteral("Pelorin/preferences.plist"));
};

TEST_F(UserPrefsTest, keepsValuesAndTheirTypesAcrossStores) {
  {
    PAUserPrefs prefs(path_);
    EXPECT_FALSE(prefs.prefsForKey(PAPrefKeys::first_launch).isValid()) << "never written reads as nothing";
    prefs.setPref(QStringLiteral("0"), PAPrefKeys::first_launch);
    EXPECT_EQ(prefs.prefsForKey(PAPrefKeys::first_launch), QVariant(QStringLiteral("0")))
        << "a read right after a write sees it";
    prefs.setPref(false, PAPrefKeys::sounds_enabled);
    // A shortcut is stored either as a map or as a plain false, and both forms have to survive the
    // file.
    prefs.setPref(QVariantMap{{QStringLiteral("shortcut_key"), 21}, {QStringLiteral("modifiers"), 655360}},
                  PAPrefKeys::area_screenshot_shortcut);
    prefs.setPref(false, PAPrefKeys::fullscreen_screenshot_shortcut);
    prefs.setPref(QStringLiteral("a@example.org"), PAPrefKeys::user_email);
    prefs.setPref(QVariant(), PAPrefKeys::user_email);
  }
  // The first store is gone by now and its writes are finished, so these values come from the
  // file.
  PAUserPrefs reopened(path_);
  EXPECT_EQ(reopened.prefsForKey(PAPrefKeys::first_launch), QVariant(QStringLiteral("0")));
  // A missing key would also convert to false, so the type is checked and not just the value.
  EXPECT_EQ(reopened.prefsForKey(PAPrefKeys::sounds_enabled).metaType().id(), QMetaType::Bool);
  EXPECT_EQ(reopened.prefsForKey(PAPrefKeys::fullscreen_screenshot_shortcut), QVariant(false));
  EXPECT_EQ(reopened.prefsForKey(PAPrefKeys::area_screenshot_shortcut)
                .toMap()
                .value(QStringLiteral("shortcut_key")),
            QVariant(21));
  EXPECT_FALSE(onDisk().contains(QStringLiteral("user:email")))
      << "setting nothing removes the key from the file";
}

TEST_F(UserPrefsTest, anUnreadableFileStartsEmptyAndTheNextWriteReplacesIt) {
  // Opening a QFile for writing does not create missing folders.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path_).absolutePath()));
  QFile broken(path_);
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // The text breaks off inside a tag. The key before the break must not be taken over either.
  broken.write("<?xml version=\"1.0\"?><plist><dict><key>first_launch</key><str");
  broken.close();

  vesk::log::Capture capture;
  PAUserPrefs prefs(path_);
  EXPECT_FALSE(prefs.prefsForKey(PAPrefKeys::first_launch).isValid());
  EXPECT_TRUE(capture.contains("starting with empty preferences"));

  prefs.setPrefNow(QStringLiteral("1"), PAPrefKeys::updated);
  // Comparing the whole map shows that nothing of the broken file is left.
  EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("updated"), QStringLiteral("1")}}));
}

TEST_F(UserPrefsTest, aValueTheFileCannotHoldIsRefusedAndTheOthersAreStillWritten) {
  vesk::log::Capture capture;
  {
    PAUserPrefs prefs(path_);
    // A QSize has no property list form. It is not kept in memory either, so store and file agree.
    prefs.setPref(QSize(1, 2), QStringLiteral("odd"));
    prefs.setPref(QStringLiteral("1"), PAPrefKeys::stay_awake);
    EXPECT_FALSE(prefs.prefsForKey(QStringLiteral("odd")).isValid());
  }
  EXPECT_TRUE(capture.contains("\"odd\""));
  EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("stay_awake"), QStringLiteral("1")}}));
}

TEST_F(UserPrefsTest, writeNowIsInTheFileWhenItReturns) {
  PAUserPrefs prefs(path_);
  // All twenty writes go to one key. Whatever happens to the earlier ones, "19" must be on disk
  // afterwards, because setPrefNow may not overtake writes asked for before it.
  for (int i = 0; i < 20; ++i) prefs.setPref(QString::number(i), QStringLiteral("queued"));
  prefs.setPrefNow(QStringLiteral("1"), PAPrefKeys::updated);
  const QVariantMap file = onDisk();
  EXPECT_EQ(file.value(QStringLiteral("updated")), QVariant(QStringLiteral("1")));
  EXPECT_EQ(file.value(QStringLiteral("queued")), QVariant(QStringLiteral("19")))
      << "and everything asked before it";
}

class SoundsManagerTest : public UserPrefsTest {};

TEST_F(SoundsManagerTest, soundsAreOnUntilTurnedOffAndOnlyAChangeIsStored) {
  auto prefs = std::make_shared<PAUserPrefs>(path_);
  {
    PelorinSoundsManager sounds(prefs);
    EXPECT_TRUE(sounds.sounds_enabled()) << "missing means on";
    sounds.set_sounds_enabled(true);
    // Brings every earlier write to the disk, so the missing key below cannot simply be a write
    // that is still waiting.
    prefs->setPrefNow(QStringLiteral("x"), QStringLiteral("flush"));
    EXPECT_FALSE(onDisk().contains(QStringLiteral("sounds_enabled"))) << "the current value writes nothing";

    sounds.set_sounds_enabled(false);
    EXPECT_FALSE(sounds.sounds_enabled());
  }
  // The manager is gone but the store it wrote through lives on, so another flush brings the
  // change into the file.
  prefs->setPrefNow(QStringLiteral("y"), QStringLiteral("flush"));
  EXPECT_EQ(onDisk().value(QStringLiteral("sounds_enabled")), QVariant(false));
  EXPECT_FALSE(PelorinSoundsManager(prefs).sounds_enabled()) << "read back at creation";
}

TEST_F(SoundsManagerTest, eachSoundIsAnInstalledFileElseTheDesktopThemesSoundForThatMoment) {
  QTemporaryDir data;
  ASSERT_TRUE(QDir().mkpath(data.filePath(QStringLiteral("pelorin/sounds"))));
  const QString installed = data.filePath(QStringLiteral("pelorin/sounds/sound_finished.wav"));
  QFile file(installed);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // An empty file will do: the lookup needs only a file of that name.
  file.close();
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
  const struct {
    const char* name;
    QString sound;
  } cases[] = {{"sound_sent", QStringLiteral("message-sent-instant")},
               {"sound_incoming", QStringLiteral("message-new-instant")},
               {"sound_finished", installed},
               {"sound_other", QString()}};
  for (const auto& c : cases) {
    EXPECT_EQ(PelorinSoundsManager::soundFor(QString::fromLatin1(c.name)), c.sound) << c.name;
  }
  // Restored for later tests in the same process. A variable that was unset comes back empty,
  // which the XDG rules treat the same way.
  qputenv("XDG_DATA_HOME", saved);
}

TEST_F(SoundsManagerTest, theClassMethodsUseTheSharedManager) {
  auto prefs = std::make_shared<PAUserPrefs>(path_);
  PelorinSoundsManager::setSharedInstance(std::make_shared<PelorinSoundsManager>(prefs));
  PelorinSoundsManager::setSoundsEnabled(false);
  EXPECT_FALSE(PelorinSoundsManager::soundsEnabled());
  EXPECT_EQ(prefs->prefsForKey(PAPrefKeys::sounds_enabled), QVariant(false));
  // The shared instance is static and would otherwise carry this test's store into later tests,
  // after its folder is gone.
  PelorinSoundsManager::setSharedInstance(nullptr);
}

}  // namespace
