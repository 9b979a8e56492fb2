/*
 * Finds a small picture of a file in two steps: first in the desktop's thumbnail cache, then by
 * decoding the file itself at a reduced size. A cached picture counts only when the modification
 * time stored in its PNG text equals the file's. Whatever is found is shrunk to the caller's limit
 * at the end, and the answer is a null image when both steps fail.
 */
#include "platform/desktop/ThumbnailProvider.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>

namespace platform {
namespace {

// The text of a PNG's "tEXt" chunk with this keyword, read from the chunks before the image data.
// (Qt's readers split text keys at the first colon, and the cache's keys hold two.)
QByteArray pngText(const QString& path, const QByteArray& keyword) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
  if (file.read(8) != signature) return {};
  for (;;) {
    // A chunk is a four-byte big-endian length, a four-byte type, the data and a four-byte CRC,
    // which is read past but not checked. Length bytes 00 00 01 02 mean 258 bytes of data.
    const QByteArray header = file.read(8);
    if (header.size() != 8) return {};
    const quint32 length = (quint32(uchar(header[0])) << 24) | (quint32(uchar(header[1])) << 16) |
                           (quint32(uchar(header[2])) << 8) | quint32(uchar(header[3]));
    const QByteArray type = header.mid(4, 4);
    // A length above 1 MiB ends the search, so a damaged file cannot cause a huge read.
    if (type == "IDAT" || type == "IEND" || length > (1u << 20)) return {};
    const QByteArray data = file.read(length);
    if (data.size() != static_cast<qsizetype>(length) || file.read(4).size() != 4) return {};
    // The null after the keyword is part of the match, so a longer keyword with the same beginning
    // is not taken.
    if (type == "tEXt" && data.startsWith(keyword + '\0')) return data.mid(keyword.size() + 1);
  }
}

class DesktopThumbnailProvider : public ThumbnailProvider {
 public:
  QImage thumbnail(const QString& path, const QSize& max) override {
    const QFileInfo info(path);
    if (!info.isFile()) return {};
    QImage image = fromCache(info);
    if (image.isNull()) image = decoded(info, max);
    if (image.isNull()) return {};
    // Pictures are only ever shrunk here: 256x128 with a limit of 64x64 becomes 64x32, while 32x32
    // stays as it is.
    if (image.width() > max.width() || image.height() > max.height())
      image = image.scaled(max, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
  }

 private:
  static QImage fromCache(const QFileInfo& info) {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) return {};
    // The cache names a picture by the MD5 of the file's URI, so the path must be absolute and
    // encoded before it is hashed.
    const QByteArray uri = QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded();
    const QString name = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
                         QStringLiteral(".png");
    const QString mtime = QString::number(info.lastModified().toSecsSinceEpoch());
    for (const char* size : {"large", "normal"}) {
      const QString file =
          QDir(cache).filePath(QStringLiteral("thumbnails/%1/%2").arg(QLatin1String(size), name));
      // A picture of an older version of the file does not count.
      if (pngText(file, "Thumb::MTime") != mtime.toLatin1()) continue;
      QImageReader reader(file, "png");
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
    // This is the size before the stored orientation is applied. A 4000x3000 picture that is to be
    // turned, with a limit of 200x100, is read at 133x100 and turned to 100x133; thumbnail() then
    // shrinks it to 75x100.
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
