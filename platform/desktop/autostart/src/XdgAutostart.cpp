/*
 * Keeps autostart programs as desktop entry files in one folder. No list is held in memory: each
 * call works on the folder itself, so entries changed by other programs are seen. contains() and
 * remove() share a lookup by file name prefix, but only contains() looks inside the files for the
 * hidden flag, so remove() also deletes entries that were switched off.
 */
#include "platform/desktop/XdgAutostart.h"

#include "platform/desktop/DesktopEntryExec.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {

namespace {

const QString kSuffix = QStringLiteral(".desktop");

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

// Whether the entry's main group says Hidden=true.
bool isHidden(const QString& path) {
  QFile file(path);
  // An entry that cannot be opened counts as not hidden, so contains() reports it.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  bool inMainGroup = false;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    if (line.startsWith('[')) {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype equals = line.indexOf('=');
    if (equals < 0 || line.left(equals).trimmed() != "Hidden") continue;
    // The first Hidden key in the main group decides, and only lower-case "true" counts.
    return line.mid(equals + 1).trimmed() == "true";
  }
  return false;
}

}  // namespace

XdgAutostart::XdgAutostart(QString folder) : folder_(std::move(folder)) {}

QString XdgAutostart::defaultFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/autostart");
}

bool XdgAutostart::add(const QString& name, const QStringList& command, QString* error) {
  // A slash would put the file somewhere other than directly in the folder, where entryPaths()
  // would not find it.
  if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.')) {
    setError(error, QStringLiteral("\"%1\" cannot name an autostart entry").arg(name));
    return false;
  }
  if (!QDir().mkpath(folder_)) {
    setError(error, QStringLiteral("cannot make the folder %1").arg(folder_));
    return false;
  }
  const QString path = folder_ + u'/' + name + kSuffix;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return false;
  }
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=%1\n"
                            "Exec=%2\n"
                            "Terminal=false\n")
                            .arg(desktopEntryStringValue(name), desktopEntryExecValue(command));
  // The result is not checked here because QSaveFile remembers a failed write; commit() then fails
  // and leaves an earlier entry as it was.
  file.write(entry.toUtf8());
  if (!file.commit()) {
    setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return false;
  }
  return true;
}

QStringList XdgAutostart::entryPaths(const QString& prefix) const {
  QStringList paths;
  const QDir folder(folder_);
  for (const QString& file : folder.entryList({u'*' + kSuffix}, QDir::Files | QDir::Hidden)) {
    if (file.startsWith(prefix)) paths << folder.filePath(file);
  }
  return paths;
}

bool XdgAutostart::contains(const QString& prefix) {
  for (const QString& path : entryPaths(prefix)) {
    if (!isHidden(path)) return true;
  }
  return false;
}

bool XdgAutostart::remove(const QString& prefix) {
  bool removedAll = true;
  // The removal stands left of &&, so it is tried for each path even after one has failed. With no
  // matching entry the result is true.
  for (const QString& path : entryPaths(prefix)) removedAll = QFile::remove(path) && removedAll;
  return removedAll;
}

}  // namespace platform
