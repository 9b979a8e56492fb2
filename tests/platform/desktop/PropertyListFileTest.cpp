/*
 * Checks XmlPropertyListFile by saving and loading a file below a temporary folder, and by looking
 * at the bytes and permission bits on disk. The tests go from a full round trip through refused
 * values, broken input and permissions to a separate writer process that is killed while it saves.
 * The file's folder is not created by the fixture, so a first save() has to make it. The round
 * trip and the killed writer are read through a fresh object, so the values come from the disk.
 */
#include "platform/desktop/PropertyListXml.h"
#include "platform/desktop/XmlPropertyListFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace platform {
namespace {

// Drops the file type and keeps the permission bits with setuid, setgid and sticky. A failed stat
// gives 0, which matches none of the modes expected below.
mode_t modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes reach the disk when the file object is destroyed on return. The folder must exist
// already.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

class XmlPropertyListFileTest : public ::testing::Test {
 protected:
  // Declared before path_, whose initializer uses it.
  QTemporaryDir dir_;
  QString path_ = dir_.filePath(QStringLiteral("Pelorin/preferences.plist"));
};

TEST_F(XmlPropertyListFileTest, keepsEveryValueAndItsTypeThroughTheFile) {
  const QVariantMap nested{{QStringLiteral("shortcut_key"), 21}, {QStringLiteral("modifiers"), 655360}};
  // The values sit at the edges of their types: 1 << 40 does not fit in 32 bits, the blob starts
  // with a zero byte and so needs its explicit length of 3, and the address holds characters that
  // XML must escape.
  const QVariantMap values{
      {QStringLiteral("first_launch"), QStringLiteral("0")},
      {QStringLiteral("user:email"), QStringLiteral("Zoë <a&b>@example.org")},
      {QStringLiteral("sounds_enabled"), true},
      {QStringLiteral("fullscreen_screenshot_shortcut"), false},
      {QStringLiteral("negative"), -42},
      {QStringLiteral("large"), qlonglong(1) << 40},
      {QStringLiteral("ratio"), 0.25},
      {QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3)},
      {QStringLiteral("when"), QDateTime(QDate(2024, 2, 29), QTime(13, 14, 15), Qt::UTC)},
      {QStringLiteral("list"), QVariantList{QStringLiteral("a"), 1, true}},
      {QStringLiteral("area_screenshot_shortcut"), nested},
  };
  XmlPropertyListFile file(path_);
  QString error;
  ASSERT_TRUE(file.save(values, &error)) << error.toStdString();

  const auto loaded = XmlPropertyListFile(path_).load();
  EXPECT_TRUE(loaded.error.isEmpty()) << loaded.error.toStdString();
  EXPECT_EQ(loaded.values, values);
  // Booleans stay booleans and never become numbers, and the reverse.
  EXPECT_EQ(loaded.values.value(QStringLiteral("sounds_enabled")).metaType().id(), QMetaType::Bool);
  // Variants compare numbers by value, so the int that was saved equals the qlonglong that is
  // loaded; only this check pins the type.
  EXPECT_EQ(loaded.values.value(QStringLiteral("negative")).metaType().id(), QMetaType::LongLong);
  const QByteArray xml = contents(path_);
  EXPECT_TRUE(xml.contains("<key>sounds_enabled</key>\n\t<true/>")) << xml.toStdString();
  EXPECT_TRUE(xml.contains("<integer>-42</integer>")) << xml.toStdString();
}

TEST_F(XmlPropertyListFileTest, refusesAValueWithoutPropertyListFormAndKeepsTheFile) {
  XmlPropertyListFile file(path_);
  ASSERT_TRUE(file.save({{QStringLiteral("kept"), QStringLiteral("1")}}));
  const QByteArray before = contents(path_);

  // A QSize has no property list type, and the largest qulonglong, 18446744073709551615, is beyond
  // a signed 64-bit integer.
  const QVariant badValues[] = {QVariant(QSize(1, 2)), QVariant(std::numeric_limits<qulonglong>::max())};
  for (const QVariant& bad : badValues) {
    QString error;
    EXPECT_FALSE(file.save({{QStringLiteral("bad"), bad}}, &error));
    // The message must name the offending key in quotes.
    EXPECT_TRUE(error.contains(QStringLiteral("\"bad\""))) << error.toStdString();
  }
  EXPECT_EQ(contents(path_), before);
}

TEST_F(XmlPropertyListFileTest, readsAMissingFileAsEmptyAndABrokenOneAsAnError) {
  XmlPropertyListFile file(path_);
  // A missing file is a normal state, not a failure: no values and no error.
  auto missing = file.load();
  EXPECT_TRUE(missing.values.isEmpty());
  EXPECT_TRUE(missing.error.isEmpty());

  ASSERT_TRUE(QDir().mkpath(QFileInfo(path_).absolutePath()));
  // In order: no bytes at all, a document cut off inside a value, a well-formed list whose root is
  // an array instead of a dictionary, and plain text. The cut-off one must not yield a partial
  // result either.
  const QByteArray broken[] = {
      "",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>cut off",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>",
      "not xml at all",
  };
  for (const QByteArray& bytes : broken) {
    writeFile(path_, bytes);
    auto loaded = file.load();
    EXPECT_TRUE(loaded.values.isEmpty()) << bytes.toStdString();
    EXPECT_FALSE(loaded.error.isEmpty()) << bytes.toStdString();
  }
  // The next save replaces the broken file.
  ASSERT_TRUE(file.save({{QStringLiteral("a"), QStringLiteral("b")}}));
  EXPECT_EQ(file.load().values.value(QStringLiteral("a")).toString(), QStringLiteral("b"));
}

TEST_F(XmlPropertyListFileTest, fileIsOwnerOnlyInAClosedFolderWhateverWasThereBefore) {
  // The mask is fixed so the result does not depend on the caller's: under 022 a file created with
  // 0666 would end up as 0644, and the 0600 expected below has to come from save() itself.
  const mode_t oldMask = ::umask(022);
  const QString folder = QFileInfo(path_).absolutePath();
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  writeFile(path_, "<plist version=\"1.0\"><dict/></plist>");
  ASSERT_EQ(::chmod(QFile::encodeName(path_).constData(), 0644), 0);

  // An EXPECT, not an ASSERT, so that the mask is restored even when saving fails.
  EXPECT_TRUE(XmlPropertyListFile(path_).save({{QStringLiteral("user:email"), QStringLiteral("a@b.org")}}));
  ::umask(oldMask);
  EXPECT_EQ(modeOf(path_), mode_t(0600));
  EXPECT_EQ(modeOf(folder), mode_t(0700));
  // The folder's parents are left as they were.
  EXPECT_EQ(modeOf(dir_.path()), mode_t(0700)) << "QTemporaryDir makes its folder 0700";
}

TEST_F(XmlPropertyListFileTest, saveFailsWithAReasonWhenTheFolderCannotBeMade) {
  // A plain file in the folder's place blocks its creation even for root, whom permission bits
  // would not stop.
  writeFile(dir_.filePath(QStringLiteral("Pelorin")), "a file where the folder should be");
  QString error;
  EXPECT_FALSE(XmlPropertyListFile(path_).save({{QStringLiteral("a"), 1}}, &error));
  EXPECT_FALSE(error.isEmpty());
}

// A writer killed at any moment leaves a file that parses and holds at least the last value it
// reported as saved: the old content or the new one, never a mix.
TEST_F(XmlPropertyListFileTest, aWriterKilledInTheMiddleOfSavingLeavesAWholeFile) {
  const QString helper = QString::fromUtf8(PROPERTYLIST_WRITE_LOOP);
  for (int round = 0; round < 12; ++round) {
    QProcess child;
    // The second argument is 0, 1000, 2000 and so on, a different number for each round.
    child.start(helper, {path_, QString::number(round * 1000)});
    ASSERT_TRUE(child.waitForStarted(10000)) << child.errorString().toStdString();
    // Let it complete a few saves (more each round), then kill it wherever it is.
    qlonglong lastSaved = -1;
    int seen = 0;
    QByteArray pending;
    // Waits for at least 1, 2, 3 or 4 reported saves, then starts over, so the twelve rounds go
    // through the cycle three times.
    while (seen < 1 + round % 4) {
      ASSERT_TRUE(child.waitForReadyRead(10000)) << "the writer reported nothing";
      // One read can bring several lines or part of one. Whole lines are taken off the front, and
      // an unfinished number waits for the rest.
      pending += child.readAllStandardOutput();
      qsizetype end;
      while ((end = pending.indexOf('\n')) >= 0) {
        lastSaved = pending.left(end).toLongLong();
        pending.remove(0, end + 1);
        ++seen;
      }
    }
    child.kill();
    // The writer must be gone before the file is loaded, or it could still be replacing it.
    ASSERT_TRUE(child.waitForFinished(10000));

    const auto loaded = XmlPropertyListFile(path_).load();
    ASSERT_TRUE(loaded.error.isEmpty()) << "round " << round << ": " << loaded.error.toStdString();
    const qlonglong counter = loaded.values.value(QStringLiteral("counter")).toLongLong();
    // Not an equality: the writer may have saved again after the last line read here. If 2001 was
    // reported, 2002 in the file is fine, but 2000 means a reported save was lost.
    EXPECT_GE(counter, lastSaved) << "round " << round;
    // The length is stored beside the text in the same file, so a mix of two saves would show as a
    // mismatch.
    EXPECT_EQ(loaded.values.value(QStringLiteral("payload")).toString().size(),
              loaded.values.value(QStringLiteral("payload_size")).toLongLong())
        << "round " << round;
  }
}

}  // namespace
}  // namespace platform
