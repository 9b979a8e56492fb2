/*
 * Names the program's private runtime folder, and makes or checks such a folder with the user as
 * its sole owner.
 */
#include "PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool pelorin_makePrivateFolder(const QString& path) {
  if (path.isEmpty()) return false;
  const QString parent = QDir::cleanPath(path + QStringLiteral("/.."));
  // Missing parents are made by the same rules, topmost first. At the root the parent equals the
  // path, which ends the recursion.
  if (parent != path && !QFileInfo::exists(parent) && !pelorin_makePrivateFolder(parent)) return false;
  const QByteArray name = QFile::encodeName(path);
  // An existing entry is no failure yet; the checks below decide.
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
  // Checked on the descriptor of the folder itself, so a link put in its place is never followed.
  const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // The owner is tested before fchmod(). The mask 07777 includes the sticky and set-id bits, so
  // 01700 is also reset to 0700.
  const bool ours = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
                    ((info.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
  ::close(fd);
  return ours;
}

QString pelorin_privateRuntimeFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  // A relative value is ignored, and the cache folder is used.
  if (!runtime.isEmpty() && QDir::isAbsolutePath(QFile::decodeName(runtime))) {
    return QFile::decodeName(runtime) + QStringLiteral("/pelorin");
  }
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/pelorin-runtime");
}
