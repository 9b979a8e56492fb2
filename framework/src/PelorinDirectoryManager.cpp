/*
 * Supplies the folders and paths the framework uses on disk: downloads, persistent data, cache,
 * logs and avatars. Folders are created on demand through folder(), which returns a null string on
 * failure, so a path built on another folder is checked with isNull() before anything is appended.
 * The download directory can be changed at run time; its accessors take a mutex, and later code
 * reads it through the getter. File system calls use the error_code overloads, so failures are
 * logged or returned rather than thrown.
 */
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinTransaction.h>

#include "PelorinLog.h"

#include "PelorinInstanceSlot.h"

#include <platform/ResettableSingleton.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

template <>
platform::ResettableSingleton<PelorinDirectoryManager>& pelorinInstanceSlot<PelorinDirectoryManager>() {
  static platform::ResettableSingleton<PelorinDirectoryManager> instance;
  return instance;
}

namespace {

fs::path toPath(const QString& path) { return fs::path(path.toStdString()); }

QString defaultDownloadDirectory() {
  QString location = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (location.isEmpty()) location = QDir::homePath() + QStringLiteral("/Downloads");
  return location;
}

// The folder of the framework's non-persistent files inside the user's cache folder.
QString cacheFolder() {
  QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty()) cache = QDir::homePath() + QStringLiteral("/.cache");
  return cache + QLatin1Char('/') + QLatin1String(PelorinDirectoryManager::kApplicationId);
}

// A server identifier is used as a folder name only when it is one plain path component.
bool isSafeComponent(const QString& name) {
  // `\A` and `\z` tie the pattern to the whole name; unlike `$`, `\z` does not accept a trailing
  // newline. An empty name fails on the minimum length and "a/b" on the slash.
  static const QRegularExpression pattern(QStringLiteral(R"(\A[A-Za-z0-9_.-]{1,128}\z)"));
  // The pattern allows dots, so the two names that mean the current and the parent folder have to
  // be excluded separately.
  return name != QLatin1String(".") && name != QLatin1String("..") && pattern.match(name).hasMatch();
}

}  // namespace

std::shared_ptr<PelorinDirectoryManager> PelorinDirectoryManager::sharedInstance() {
  return pelorinInstanceSlot<PelorinDirectoryManager>().instance();
}

PelorinDirectoryManager::PelorinDirectoryManager() : download_directory_(defaultDownloadDirectory()) {
  std::error_code error;
  // The member is read without the lock because no other thread can hold this object yet. If the
  // folder cannot be made, the error is logged and construction still completes.
  if (!fs::exists(toPath(download_directory_), error)) {
    fs::create_directory(toPath(download_directory_), error);
    if (error) {
      VESK_ERR(kDirectoryManagerLog, "%s: unable to create download folder: %s", pelorin_text(description()),
               error.message());
    }
  }
}

QString PelorinDirectoryManager::description() const {
  return pelorin_description("PelorinDirectoryManager", this);
}

QString PelorinDirectoryManager::download_directory() const {
  std::lock_guard lock(mutex_);
  return download_directory_;
}

void PelorinDirectoryManager::setDownload_directory(const QString& directory) {
  std::lock_guard lock(mutex_);
  download_directory_ = directory;
}

// error_line is a format with two `%s`, first the manager's description and then the system's
// message, and each caller has to keep that order. On success the given path is returned
// unchanged.
QString PelorinDirectoryManager::folder(const QString& path, bool with_intermediates,
                                        const char* error_line) const {
  if (path.isEmpty()) return {};
  std::error_code error;
  const fs::path p = toPath(path);
  if (fs::exists(p, error)) return path;  // any item counts, not only a folder
  error.clear();
  if (with_intermediates) {
    fs::create_directories(p, error);
  } else {
    // Creates only the last component, so this fails when the parent folder is missing.
    fs::create_directory(p, error);
  }
  if (error) {
    VESK_ERR(kDirectoryManagerLog, error_line, pelorin_text(description()), error.message());
    return {};
  }
  return path;
}

QString PelorinDirectoryManager::persistent_directory() const {
  const QString path = QDir::homePath() + QStringLiteral("/.pelorin");
  // Has to be asked before folder() runs, since afterwards the path exists in either case.
  const bool existed = QFileInfo::exists(path);
  const QString made = folder(path, true, "%s: unable to create persistent folder: %s");
  if (!made.isNull() && !existed) {
    // Holds the device identity and the session's archive: the user's eyes only.
    std::error_code ignored;
    // Replaces the mode with 0700, but only for a folder that was absent before this call, so
    // permissions the user set later are kept. A failure here does not stop the folder from being
    // used.
    fs::permissions(toPath(made), fs::perms::owner_all, fs::perm_options::replace, ignored);
  }
  return made;
}

QString PelorinDirectoryManager::non_persistent_directory() const {
  const QString path = cacheFolder();
  const bool existed = QFileInfo::exists(path);
  const QString made = folder(path, true, "%s: unable to create non-persistent folder: %s");
  if (!made.isNull() && !existed) {
    std::error_code ignored;
    fs::permissions(toPath(made), fs::perms::owner_all, fs::perm_options::replace, ignored);
  }
  return made;
}

QString PelorinDirectoryManager::log_directory() const {
  // Going through this getter, rather than cacheFolder(), gives a newly made parent folder its
  // owner-only mode before the logs folder is created in it.
  const QString base = non_persistent_directory();
  if (base.isNull()) return {};
  return folder(base + QStringLiteral("/logs"), true, "%s: unable to create log folder: %s");
}

QString PelorinDirectoryManager::avatar_cache_directory() const {
  return folder(cacheFolder() + QStringLiteral("/avatar_cache"), true,
                "%s: unable to create avatar cache folder: %s");
}

QString PelorinDirectoryManager::device_id_file() const {
  const QString base = persistent_directory();
  if (base.isNull()) return {};
  // Only the path is built here; the file itself is neither created nor checked.
  return base + QStringLiteral("/device.uuid");
}

QString PelorinDirectoryManager::downloadDirectoryForTransaction(
    const PelorinTransaction& transaction) const {
  return downloadDirectoryForMetaId(transaction.meta_id());
}

QString PelorinDirectoryManager::downloadDirectoryForMetaId(const QString& meta_id) const {
  // The id becomes part of a path, so a value such as "../x" would otherwise lead out of the
  // download folder.
  if (!isSafeComponent(meta_id)) {
    VESK_ERR(kDirectoryManagerLog, "%s: unable to create transaction download folder: %s",
             pelorin_text(description()), "not a plain folder name");
    return {};
  }
  // Intermediate folders are not created: if the download folder itself has gone, for instance
  // with an unmounted drive, the result is a null string and not a new tree in its place.
  return folder(download_directory() + QLatin1Char('/') + meta_id, false,
                "%s: unable to create transaction download folder: %s");
}

uint64_t PelorinDirectoryManager::free_space() const {
  std::error_code error;
  const fs::space_info info = fs::space(toPath(download_directory()), error);
  if (error) {
    pelorin_systemLog(QStringLiteral("Error Obtaining System Memory Info: Domain = %1, Code = %2")
                          .arg(QString::fromUtf8(error.category().name()))
                          .arg(error.value()));
    // Callers cannot tell this zero from a full disk; only the log line shows the difference.
    return 0;
  }
  // `available` is what an unprivileged process may use, which can be less than `free` when the
  // file system reserves blocks.
  return info.available;
}
