// The archived transfers' list: kept in its file across archives, an unreadable file removed, and
// an archive without a file kept in memory with the failed writes logged.

#include <Vorn/PelorinTransactionArchive.h>

#include <vesk/log_capture.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the archive against a real file in a temporary folder and against a null path. What one
// archive wrote is judged by building a second one on the same path, and failures by the log lines
// caught meanwhile. The owner text given here opens the logged write failure.
const QString kOwner = QStringLiteral("<TransactionArchiveTest>");

TEST(TransactionArchiveTest, whatIsAddedAndRemovedIsReadByTheNextArchive) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString file = QDir(folder.path()).filePath(QStringLiteral("archived_transactions"));
  {
    // The block ends this archive's life before the next one opens the same file.
    PelorinTransactionArchive archive(file, kOwner);
    EXPECT_TRUE(archive.meta_ids().isEmpty()) << "no file yet";
    archive.add({QStringLiteral("meta-1"), QStringLiteral("meta-2")});
    archive.add({QStringLiteral("meta-3")});
    archive.remove(QStringLiteral("meta-2"));
    archive.remove(QStringLiteral("meta-9"));  // never archived: the list stays
  }
  PelorinTransactionArchive again(file, kOwner);
  EXPECT_EQ(again.meta_ids(), (QStringList{QStringLiteral("meta-1"), QStringLiteral("meta-3")}));
}

TEST(TransactionArchiveTest, anUnreadableFileIsRemovedAndTheArchiveStartsEmpty) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString file = QDir(folder.path()).filePath(QStringLiteral("archived_transactions"));
  QFile broken(file);
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a list");
  // Closing flushes the bytes, so the archive finds them and not an empty file.
  broken.close();
  // Capturing starts first, so that a line logged while the archive is being built is caught too.
  vesk::log::Capture capture;
  PelorinTransactionArchive archive(file, kOwner);
  EXPECT_TRUE(archive.meta_ids().isEmpty());
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_TRUE(capture.contains("unable to read archived transactions file, removing"));
  archive.add({QStringLiteral("meta-1")});
  // The first archive is still alive here, so the addition must have reached the file already.
  EXPECT_EQ(PelorinTransactionArchive(file, kOwner).meta_ids(), QStringList{QStringLiteral("meta-1")});
}

TEST(TransactionArchiveTest, withoutAFileTheListIsKeptInMemoryAndEachWriteIsLogged) {
  vesk::log::Capture capture;
  PelorinTransactionArchive archive(QString(), kOwner);
  archive.add({QStringLiteral("meta-1")});
  EXPECT_EQ(archive.meta_ids(), QStringList{QStringLiteral("meta-1")});
  EXPECT_TRUE(capture.contains("<TransactionArchiveTest>: unable to write archived transactions to disk"));
}

}  // namespace
