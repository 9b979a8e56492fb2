/*
 * Checks the desktop thumbnail provider and file chooser against real files in temporary
 * directories. The thumbnail fixture points XDG_CACHE_HOME at an empty directory, so a test
 * decides which cached pictures exist by planting them under the name the provider looks up. The
 * chooser test finds the open dialog among the application's top-level widgets, drives it from
 * code, and reads the outcome that the callback stored.
 */
#include <platform/desktop/FileChooser.h>
#include <platform/desktop/ThumbnailProvider.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The mtime goes into the PNG as its Thumb::MTime text, by which a cached thumbnail is matched to
// its file; without it the picture is an ordinary image. The path comes back so that a call can be
// used as a value.
QString writeImage(const QString& path, QSize size, QColor colour, const QString& mtime = {}) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImage image(size, QImage::Format_ARGB32);
  image.fill(colour);
  if (!mtime.isEmpty()) image.setText("Thumb::MTime", mtime);
  image.save(path, "PNG");
  return path;
}

class ThumbnailTest : public ::testing::Test {
 protected:
  // Member initialisers run before this body, so provider_ is made while the variable still has
  // its old value. The planted pictures are found only if the variable is read at lookup.
  ThumbnailTest() : previous_(qgetenv("XDG_CACHE_HOME")) {
    qputenv("XDG_CACHE_HOME", cache_.path().toUtf8());
  }
  ~ThumbnailTest() override { qputenv("XDG_CACHE_HOME", previous_); }

  // The cache names a picture by the MD5 of the file's encoded URI, so a space in the path must be
  // hashed as %20.
  QString cacheFileFor(const QString& path, const char* size) {
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    return QDir(cache_.path())
        .filePath(
            QStringLiteral("thumbnails/%1/%2.png")
                .arg(QLatin1String(size),
                     QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex())));
  }

  QTemporaryDir cache_;
  QTemporaryDir files_;
  QByteArray previous_;
  std::unique_ptr<platform::ThumbnailProvider> provider_ = platform::makeDesktopThumbnailProvider();
};

TEST_F(ThumbnailTest, takesTheDesktopsCachedPictureWhileItMatchesTheFile) {
  QFile document(files_.filePath("report.pdf"));
  ASSERT_TRUE(document.open(QIODevice::WriteOnly));
  document.write("%PDF-1.4");
  document.close();
  // Read after close(), because writing changes the time; whole seconds, as the cache stores them.
  const QString mtime = QString::number(QFileInfo(document.fileName()).lastModified().toSecsSinceEpoch());
  writeImage(cacheFileFor(document.fileName(), "normal"), QSize(128, 96), Qt::green, mtime);
  const QImage image = provider_->thumbnail(document.fileName(), QSize(110, 110));
  ASSERT_FALSE(image.isNull());
  // The width limits the scale: 96 * 110 / 128 is 82.5, cut to 82.
  EXPECT_EQ(image.size(), QSize(110, 82));
  EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(Qt::green));

  // A picture of an older version of the file counts for nothing, and a document is not decoded.
  writeImage(cacheFileFor(document.fileName(), "normal"), QSize(128, 96), Qt::green, "12345");
  EXPECT_TRUE(provider_->thumbnail(document.fileName(), QSize(110, 110)).isNull());
}

TEST_F(ThumbnailTest, decodesImagesItselfScaledDownAndNothingElse) {
  const QString photo = writeImage(files_.filePath("photo.png"), QSize(400, 200), Qt::blue);
  const QImage image = provider_->thumbnail(photo, QSize(110, 110));
  EXPECT_EQ(image.size(), QSize(110, 55));
  EXPECT_EQ(QColor(image.pixel(50, 20)), QColor(Qt::blue));
  EXPECT_TRUE(provider_->thumbnail(files_.path(), QSize(110, 110)).isNull());
  EXPECT_TRUE(provider_->thumbnail(files_.filePath("missing.png"), QSize(110, 110)).isNull());
  QFile fake(files_.filePath("broken.png"));
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  fake.write("not an image");
  fake.close();
  EXPECT_TRUE(provider_->thumbnail(fake.fileName(), QSize(110, 110)).isNull());
}

TEST(FileChooser, givesFilesAndFoldersChosenTogether) {
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath("folder"));
  for (const char* name : {"a.txt", "b.txt"}) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  auto chooser = platform::makeDesktopFileChooser();
  // Empty until the callback runs, which tells no answer from a refusal.
  std::optional<std::pair<bool, QStringList>> answer;
  chooser->open(nullptr, [&](bool accepted, const QStringList& paths) { answer = {accepted, paths}; });
  QFileDialog* dialog = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<QFileDialog*>(widget)) dialog = found;
  }
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  dialog->setDirectory(dir.path());
  // Several names in the dialog's name field are each quoted and separated by spaces.
  dialog->selectFile("\"folder\" \"a.txt\" \"b.txt\"");
  // QFileDialog::accept is protected, so it is invoked by name.
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->first);
  QStringList chosen = answer->second;
  chosen.sort();
  EXPECT_EQ(chosen, QStringList({dir.filePath("a.txt"), dir.filePath("b.txt"), dir.filePath("folder")}));

  answer.reset();
  chooser->open(nullptr, [&](bool accepted, const QStringList& paths) { answer = {accepted, paths}; });
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // The accepted dialog may still exist, hidden; the visible one is the second.
    if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible()) found->reject();
  }
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->first);
  EXPECT_TRUE(answer->second.isEmpty());
}

}  // namespace
