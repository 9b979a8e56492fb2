#include "platform/desktop/ScreenshotFolderWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// The first bytes of a PNG and of a JPEG file.
constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr unsigned char kJpeg[] = {0xff, 0xd8, 0xff};

// Reads the first bytes of a regular file without following a link; false for anything else.
bool isPicture(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  unsigned char head[sizeof kPng] = {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const ssize_t n = regular ? ::read(fd, head, sizeof head) : -1;
  ::close(fd);
  if (n >= ssize_t(sizeof kPng) && std::memcmp(head, kPng, sizeof kPng) == 0) return true;
  return n >= ssize_t(sizeof kJpeg) && std::memcmp(head, kJpeg, sizeof kJpeg) == 0;
}

}  // namespace

bool isScreenshotName(const QString& file_name) {
  // How desktops name their screenshots: "Screenshot from 2026-12-15 01-02-03.png" and
  // "Screenshot From …" (GNOME), "Screenshot_20261215_010203.png" (KDE), "Screenshot_2026-12-15_…"
  // (Xfce), "Screen Shot …", and GNOME's German "Bildschirmfoto vom …".
  static const QRegularExpression pattern(
      QStringLiteral("^(screenshot|screen shot|bildschirmfoto)[ _-].*\\.(png|jpe?g)$"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern.match(file_name).hasMatch();
}

QList<ScreenshotFile> listScreenshots(const QString& folder) {
  QList<ScreenshotFile> found;
  const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    if (entry.isSymLink() || !isScreenshotName(entry.fileName()) || !isPicture(entry.filePath())) continue;
    // When the desktop's tool wrote it (a birth time is not kept by every file system).
    found.append({entry.filePath(), entry.lastModified()});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const ScreenshotFile& a, const ScreenshotFile& b) { return a.created < b.created; });
  return found;
}

}  // namespace platform
