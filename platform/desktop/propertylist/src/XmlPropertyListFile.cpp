/*
 * Loads and saves a dictionary as an XML file, leaving the format to propertyListFromXml and
 * propertyListToXml and adding the file's path to read errors. A missing file loads as an empty
 * dictionary without an error. Saving goes from conversion to folder to temporary file, and the
 * old file is replaced only by the final commit.
 */
#include "platform/desktop/XmlPropertyListFile.h"

#include "platform/desktop/PropertyListXml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

void setFileError(QString* error, const QString& text) {
  if (error) *error = text;
}

}  // namespace

// The path belongs in a folder of its own: save() sets that folder to 0700 even when it already
// existed.
XmlPropertyListFile::XmlPropertyListFile(QString path) : path_(std::move(path)) {}

PropertyListStore::Loaded XmlPropertyListFile::load() {
  QFile file(path_);
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly)) {
    return {{}, QStringLiteral("cannot open %1: %2").arg(path_, file.errorString())};
  }
  // Asked before readAll(), so that an oversized file is never pulled into memory.
  if (file.size() > kMaxFileBytes) return {{}, QStringLiteral("%1 is too large").arg(path_)};
  QString reason;
  std::optional<QVariantMap> values = propertyListFromXml(file.readAll(), &reason);
  if (!values) return {{}, QStringLiteral("cannot read %1: %2").arg(path_, reason)};
  return {std::move(*values), {}};
}

bool XmlPropertyListFile::save(const QVariantMap& values, QString* error) {
  QString reason;
  // Converted before anything on disk is touched: a value that has no property-list form fails the
  // save without even making the folder.
  std::optional<QByteArray> xml = propertyListToXml(values, &reason);
  if (!xml) {
    setFileError(error, reason);
    return false;
  }

  const QString folder = QFileInfo(path_).absolutePath();
  if (!QDir().mkpath(folder)) {
    setFileError(error, QStringLiteral("cannot make the folder %1").arg(folder));
    return false;
  }
  // Only the file's own folder is closed; its parents belong to the user's desktop.
  if (::chmod(QFile::encodeName(folder).constData(), S_IRWXU) != 0) {
    setFileError(
        error,
        QStringLiteral("cannot restrict %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    return false;
  }

  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) {
    setFileError(error, QStringLiteral("cannot write %1: %2").arg(path_, file.errorString()));
    return false;
  }
  // Set on the temporary file before it takes the final name, so the content is never readable
  // by others, not even for a moment.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // The result needs no check here: QSaveFile remembers a write error, and commit() then returns
  // false and leaves the old file in place.
  file.write(*xml);
  if (!file.commit()) {
    setFileError(error, QStringLiteral("cannot write %1: %2").arg(path_, file.errorString()));
    return false;
  }
  return true;
}

}  // namespace platform
