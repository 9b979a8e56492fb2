/*
 * Keeps the folder that received files are saved to and makes sure it can take them. The
 * constructor picks the stored choice or the framework's folder; ensureDownloadDestination() tests
 * it again when called and switches to the user's downloads folder if needed. Both a user's choice
 * and a fallback go through the two-argument setDownloadDestination(), which keeps the preference,
 * the state manager, the framework and the cached path in step.
 */
#include "PelorinApp/PelorinDownloadDestinationManager.h"

#include "PelorinApp/PAUserPrefs.h"

#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinString.h>

#include <vesk/log.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

constexpr char kDownloadDestinationLog[] = "OSX.DownloadDestinationManager";

enum class Usability { usable, missing, not_folder, not_writable };

Usability usability(const QString& path) {
  if (path.isEmpty()) return Usability::missing;
  QFileInfo const info(path);
  if (!info.exists()) return Usability::missing;
  // Tested after existence, because isDir() is also false for a missing path and the two cases are
  // logged differently.
  if (!info.isDir()) return Usability::not_folder;
  // Creating a file in a folder takes both write and search permission, so a folder with write
  // permission alone is refused.
  if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0) return Usability::not_writable;
  return Usability::usable;
}

}  // namespace

PelorinDownloadDestinationManager::Services PelorinDownloadDestinationManager::defaultServices() {
  // The functions are matched to the fields of Services by position, so their order matters.
  return {
      [](const QString& path, bool fallback) {
        PelorinStateManager::sharedInstance()->setDownloadDirectory(path, fallback);
      },
      [] { return PelorinDirectoryManager::sharedInstance()->download_directory(); },
      [](const QString& path) { PelorinDirectoryManager::sharedInstance()->setDownload_directory(path); },
      [] { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); },
  };
}

std::shared_ptr<PelorinDownloadDestinationManager> PelorinDownloadDestinationManager::sharedInstance() {
  static const auto instance = std::make_shared<PelorinDownloadDestinationManager>();
  return instance;
}

PelorinDownloadDestinationManager::PelorinDownloadDestinationManager(Services services)
    : services_(std::move(services)) {
  QString const chosen =
      PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::download_directory).toString();
  QFileInfo const info(chosen);
  // Write permission is not tested here, and a replaced choice is not written back to the
  // preference.
  download_destination_ =
      (!chosen.isEmpty() && info.exists() && info.isDir()) ? chosen : services_.frameworkDownloadDirectory();
}

QString PelorinDownloadDestinationManager::description() const {
  return QString::asprintf("<PelorinDownloadDestinationManager: %p>", static_cast<const void*>(this));
}

void PelorinDownloadDestinationManager::setDownloadDestination(const QString& path) {
  setDownloadDestination(path, false);
}

// Stores the path unchecked; callers must validate it. The fallback flag goes to the state manager
// alone.
void PelorinDownloadDestinationManager::setDownloadDestination(const QString& path, bool fallback) {
  PAUserPrefs::sharedInstance()->setPref(path, PAPrefKeys::download_directory);
  services_.setDownloadDirectory(path, fallback);
  download_destination_ = path;
  services_.setFrameworkDownloadDirectory(path);
}

bool PelorinDownloadDestinationManager::ensureDownloadDestination() {
  Usability const current = usability(download_destination_);
  if (current == Usability::usable) return true;

  QString const fallback = QDir::cleanPath(services_.userDownloadsFolder());
  // The result of mkpath() is not needed, since a failure shows up in the check that follows. An
  // empty path also fails there.
  if (!fallback.isEmpty() && !QFileInfo::exists(fallback)) QDir().mkpath(fallback);
  // The fallback is checked like the choice: a folder that cannot take the files is never stored.
  if (usability(fallback) != Usability::usable) {
    VESK_ERR(kDownloadDestinationLog, "%s: destination isn't usable, and neither is the download folder: %s",
             pelorin_text(description()), pelorin_text(fallback));
    // Nothing has been changed at this point, so the earlier destination stays set.
    return false;
  }
  switch (current) {
    case Usability::missing:
      VESK_WARN(kDownloadDestinationLog,
                "%s: destination directory doesn't exist, falling back to download folder: %s",
                pelorin_text(description()), pelorin_text(fallback));
      break;
    case Usability::not_folder:
      VESK_WARN(kDownloadDestinationLog,
                "%s: destination isn't directory, falling back to download folder: %s",
                pelorin_text(description()), pelorin_text(fallback));
      break;
    default:
      VESK_WARN(kDownloadDestinationLog,
                "%s: destination isn't writable, falling back to download folder: %s",
                pelorin_text(description()), pelorin_text(fallback));
      break;
  }
  // This overwrites the stored choice too, so the fallback remains in use after a restart.
  setDownloadDestination(fallback, true);
  return true;
}
