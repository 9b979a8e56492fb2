#include "platform/desktop/ThumbnailProvider.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>

namespace platform {
namespace {

class DesktopThumbnailProvider : public ThumbnailProvider {
 public:
  QImage thumbnail(const QString& path, const QSize& max) override {
    const QFileInfo info(path);
    if (!info.isFile()) return {};
    QImage image = fromCache(info);
    if (image.isNull()) image = decoded(info, max);
    if (image.isNull()) return {};
    if (image.width() > max.width() || image.height() > max.height())
      image = image.scaled(max, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
  }

 private:
  static QImage fromCache(const QFileInfo& info) {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) return {};
    const QByteArray uri = QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded();
    const QString name = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
                         QStringLiteral(".png");
    const QString mtime = QString::number(info.lastModified().toSecsSinceEpoch());
    for (const char* size : {"large", "normal"}) {
      QImageReader reader(
          QDir(cache).filePath(QStringLiteral("thumbnails/%1/%2").arg(QLatin1String(size), name)), "png");
      if (!reader.canRead()) continue;
      // A picture of an older version of the file does not count.
      if (reader.text(QStringLiteral("Thumb::MTime")) != mtime) continue;
      QImage image = reader.read();
      if (!image.isNull()) return image;
    }
    return {};
  }

  static QImage decoded(const QFileInfo& info, const QSize& max) {
    static const QMimeDatabase mimes;
    if (!mimes.mimeTypeForFile(info).name().startsWith(QLatin1String("image/"))) return {};
    QImageReader reader(info.absoluteFilePath());
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > max.width() || size.height() > max.height()))
      reader.setScaledSize(size.scaled(max, Qt::KeepAspectRatio));
    return reader.read();
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> makeDesktopThumbnailProvider() {
  return std::make_unique<DesktopThumbnailProvider>();
}

}  // namespace platform
