// The small desktop services: system log, sound, clipboard.
#include "platform/desktop/CanberraSoundPlayer.h"
#include "platform/desktop/SyslogSystemLog.h"
#include "platform/desktop/SystemClipboard.h"

#include <vesk/log_capture.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform {
namespace {

TEST(SyslogSystemLogTest, writesTheSameLineToTheProgramLogWithItsSeverity) {
  vesk::log::Capture capture;
  SyslogSystemLog log;
  log.write(SystemLog::Severity::error, "Unable to add item: 100% %s %@ failed");
  log.write(SystemLog::Severity::info, "Starting");

  const auto lines = capture.lines("Pelorin.system");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].type, vesk::log::Type::error);
  EXPECT_EQ(lines[0].text, "Unable to add item: 100% %s %@ failed") << "a message is never a format";
  EXPECT_EQ(lines[1].type, vesk::log::Type::info);
  EXPECT_EQ(lines[1].text, "Starting");
}

TEST(CanberraSoundPlayerTest, reportsWhyASoundCannotPlay) {
  CanberraSoundPlayer player(QStringLiteral("Pelorin"));
  QString error;
  EXPECT_FALSE(player.play(QStringLiteral("/nonexistent/sound_sent.wav"), &error));
  EXPECT_TRUE(error.contains(QStringLiteral("sound_sent.wav"))) << error.toStdString();

  // A real file through libcanberra with a sound driver that does not exist, as on a machine
  // without a sound server: the failure comes back with libcanberra's reason.
  QTemporaryDir dir;
  const QString wav = dir.filePath(QStringLiteral("tone.wav"));
  QFile file(wav);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(
      "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\1\0\1\0\x44\xac\0\0\x88\x58\1\0\2\0\x10\0data\0\0\0\0", 44));
  file.close();
  ::setenv("CANBERRA_DRIVER", "pelorin-no-such-driver", 1);
  error.clear();
  EXPECT_FALSE(player.play(wav, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("tone.wav"))) << error.toStdString();
  // A name of the desktop's sound theme is no file: libcanberra looks it up.
  error.clear();
  EXPECT_FALSE(player.play(QStringLiteral("message-new-instant"), &error));
  ::unsetenv("CANBERRA_DRIVER");
  EXPECT_TRUE(error.startsWith(QStringLiteral("cannot play message-new-instant: "))) << error.toStdString();
  EXPECT_FALSE(player.play(QString(), &error)) << "nothing to play";
}

TEST(SystemClipboardTest, copiedTextIsOnTheApplicationsClipboard) {
  SystemClipboard clipboard;
  clipboard.setText(QStringLiteral("file:///links/a b"));
  EXPECT_EQ(clipboard.text(), QStringLiteral("file:///links/a b"));
}

}  // namespace
}  // namespace platform
