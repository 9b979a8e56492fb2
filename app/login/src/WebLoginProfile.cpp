#include "PelorinLogin/WebLoginProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removes `name` inside the open folder `parent`. Every step names the entry relative to a folder
// already opened without following links, so a link swapped in while the tree is removed is
// removed itself rather than followed.
bool removeEntryAt(int parent, const char* name) {
  struct stat status {};
  if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(status.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;

  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Replaced by a link or a file since it was looked at: removed as what it is now.
    if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    return errno == ENOENT;
  }
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (const dirent* entry = ::readdir(folder)) {
    const QByteArray child(entry->d_name);
    if (child == "." || child == "..") continue;
    ok = removeEntryAt(::dirfd(folder), entry->d_name) && ok;
  }
  ::closedir(folder);
  return (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

}  // namespace

namespace web_login_profile {

QString folder() {
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
  return data + QStringLiteral("/Pelorin/web-login");
}

bool remove() { return removeTree(folder()); }

bool removeTree(const QString& path) {
  const QFileInfo info(QDir::cleanPath(path));
  const QByteArray parent = QFile::encodeName(info.path());
  const QByteArray name = QFile::encodeName(info.fileName());
  if (name.isEmpty() || name == "." || name == "..") return false;
  const int fd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool ok = removeEntryAt(fd, name.constData());
  ::close(fd);
  return ok;
}

}  // namespace web_login_profile
