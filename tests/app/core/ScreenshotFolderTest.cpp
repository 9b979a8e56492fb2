/*
 * Checks how screenshots are recognised and listed in a folder, and how the desktop watcher waits
 * for a picture to stop growing. The listing test puts real files with chosen modification times
 * into a temporary folder, so name, content and kind of file can all decide. The watcher test
 * works with two kinds of time: notices of new files come through the Qt event loop in real time,
 * while the settle delay runs on a manual clock that moves when the test advances it.
 */
#include <platform/ManualClock.h>
#include <platform/desktop/ScreenshotFolderWatcher.h>
#include <platform/desktop/XdgScreenshotFolderWatcher.h>

#include <gtest/gtest.h>

#include <test_wait/WaitUntil.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

const QDateTime kFolderStart(QDate(2026, 12, 15), QTime(1, 0, 0));

QByteArray picture(const char* format) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// Appends, so a second call on the same path makes the file grow. The flush comes before the time
// is set, because bytes written out later would move the modification time again. A failed ASSERT
// ends only this helper, not the calling test.
void write(const QString& path, const QByteArray& bytes, int seconds) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
  file.write(bytes);
  ASSERT_TRUE(file.flush());
  ASSERT_TRUE(file.setFileTime(kFolderStart.addSecs(seconds), QFileDevice::FileModificationTime));
}

TEST(ScreenshotFilesTest, onlyRegularPicturesNamedAsScreenshotsCountOldestFirst) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  // Written in the order 9, 3, 5 seconds but expected as 3, 5, 9, which is neither the order of
  // creation nor that of the names.
  write(folder + QStringLiteral("/Screenshot from 2026-12-15 01-00-09.png"), picture("PNG"), 9);
  write(folder + QStringLiteral("/Screenshot_20261215_010003.jpg"), picture("JPEG"), 3);
  write(folder + QStringLiteral("/Screen Shot 2026-12-15 at 01.00.05.png"), picture("PNG"), 5);
  // Not screenshots: another name, text named like a picture, a link to a private file, a pipe.
  write(folder + QStringLiteral("/holiday.png"), picture("PNG"), 4);
  write(folder + QStringLiteral("/Screenshot notes.png"), QByteArray("not a picture"), 4);
  write(dir.filePath(QStringLiteral("private.png")), picture("PNG"), 4);
  QDir(folder).mkdir(QStringLiteral("sub"));
  write(folder + QStringLiteral("/sub/key.png"), picture("PNG"), 4);
  // The link has a fitting name and leads to a real picture, so being a link is the one reason to
  // leave it out.
  ASSERT_TRUE(
      QFile::link(folder + QStringLiteral("/sub/key.png"), folder + QStringLiteral("/Screenshot link.png")));
  // A plain open of a pipe nobody writes to blocks, so a listing that opened it to look at the
  // content would hang here.
  ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/Screenshot pipe.png")).constData(), 0600),
            0);

  QStringList names;
  for (const platform::ScreenshotFile& file : platform::listScreenshots(folder)) {
    names << QFileInfo(file.path).fileName();
  }
  EXPECT_EQ(names, (QStringList{QStringLiteral("Screenshot_20261215_010003.jpg"),
                                QStringLiteral("Screen Shot 2026-12-15 at 01.00.05.png"),
                                QStringLiteral("Screenshot from 2026-12-15 01-00-09.png")}));
  EXPECT_EQ(platform::listScreenshots(folder).front().created, kFolderStart.addSecs(3));
}

TEST(ScreenshotFilesTest, namesOfTheDesktopsTools) {
  for (const char* name :
       {"Screenshot from 2026-12-15 01-02-03.png", "Screenshot From 2026-12-15 01-02-03.png",
        "Screenshot_20261215_010203.png", "Screenshot_2026-12-15_01-02-03.jpg", "screenshot-1.jpeg",
        "Screen Shot 2026-12-15 at 01.02.03.png", "Bildschirmfoto vom 2026-12-15 01-02-03.png"}) {
    EXPECT_TRUE(platform::isScreenshotName(QString::fromUtf8(name))) << name;
  }
  for (const char* name :
       {"Screenshot.txt", "holiday.png", "my Screenshot.png", "Screenshots.png", "Screenshot"}) {
    EXPECT_FALSE(platform::isScreenshotName(QString::fromUtf8(name))) << name;
  }
}

TEST(ScreenshotFolderWatcherTest, aPictureStillBeingWrittenIsReportedOnceItsSizeHolds) {
  auto clock = std::make_shared<platform::ManualClock>(kFolderStart);
  platform::ScopedClock scoped(clock);
  QTemporaryDir dir;
  platform::XdgScreenshotFolderWatcher watcher;
  int reports = 0;
  watcher.watch(dir.path(), [&reports] { ++reports; });

  const QString path = dir.filePath(QStringLiteral("Screenshot from 2026-12-15 01-00-01.png"));
  write(path, picture("PNG"), 1);
  // The kernel's notice of the new file arrives through the event loop.
  ASSERT_TRUE(test_wait::waitUntil([&] { return clock->pendingTimers() > 0; }, std::chrono::seconds(5),
                                   "the new file is noticed"));

  clock->advance(platform::XdgScreenshotFolderWatcher::kSettleTime);
  // Both writes set the same modification time, so the size is what differs. The growth before the
  // second advance holds the report back; nothing is added before the third, which brings it.
  write(path, QByteArray(100, 'x'), 1);
  clock->advance(platform::XdgScreenshotFolderWatcher::kSettleTime);
  EXPECT_EQ(reports, 0) << "the size changed between the looks";
  clock->advance(platform::XdgScreenshotFolderWatcher::kSettleTime);
  EXPECT_EQ(reports, 1);
  clock->advance(platform::XdgScreenshotFolderWatcher::kSettleTime * 4);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(clock->pendingTimers(), 0u) << "nothing runs while the folder is still";

  watcher.stop();
  write(dir.filePath(QStringLiteral("Screenshot from 2026-12-15 01-00-02.png")), picture("PNG"), 2);
  // Gives a notice of the new file its chance to arrive; without this the missing report would
  // prove little.
  QCoreApplication::processEvents();
  clock->advance(platform::XdgScreenshotFolderWatcher::kSettleTime * 4);
  EXPECT_EQ(reports, 1) << "stopped";
}

}  // namespace
