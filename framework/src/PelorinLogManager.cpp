/*
 * Gives the paths of the log and crash files and tidies the logs once, when the manager is
 * constructed. The current log becomes the last one, replacing the one before, so a single earlier
 * log is kept. Then leftover log files in an old folder are deleted. File errors are taken as
 * error codes and not as exceptions: a failed roll is logged, a failed clean-up is passed over.
 */
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinLogManager.h>

#include "PelorinLog.h"

#include "PelorinInstanceSlot.h"

#include <platform/ResettableSingleton.h>

#include <QDir>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

template <>
platform::ResettableSingleton<PelorinLogManager>& pelorinInstanceSlot<PelorinLogManager>() {
  static platform::ResettableSingleton<PelorinLogManager> instance;
  return instance;
}

namespace {

QString inLogFolder(const QString& folder, const char* name) {
  // A null folder gives a null path, which rollLogs takes as having nothing to roll.
  if (folder.isNull()) return {};
  return folder + QLatin1Char('/') + QLatin1String(name);
}

}  // namespace

std::shared_ptr<PelorinLogManager> PelorinLogManager::sharedInstance() {
  return pelorinInstanceSlot<PelorinLogManager>().instance();
}

PelorinLogManager::PelorinLogManager() {
  rollLogs();
  removeOldLogs();
}

QString PelorinLogManager::description() const { return pelorin_description("PelorinLogManager", this); }

QString PelorinLogManager::logFolder() const {
  return PelorinDirectoryManager::sharedInstance()->log_directory();
}
QString PelorinLogManager::current_log_path() const { return inLogFolder(logFolder(), "current_state.log"); }
QString PelorinLogManager::last_log_path() const { return inLogFolder(logFolder(), "last_state.log"); }
QString PelorinLogManager::crash_report_path() const { return inLogFolder(logFolder(), "last_crash.crash"); }

void PelorinLogManager::rollLogs() {
  const QString last = last_log_path();
  const QString current = current_log_path();
  if (last.isNull() || current.isNull()) return;
  std::error_code error;
  if (fs::exists(last.toStdString(), error)) {
    // remove also returns false, without an error, when the file vanished after the check; that is
    // logged as well.
    if (!fs::remove(last.toStdString(), error) || error) {
      VESK_ERR(kLogManagerLog, "%s: unable to remove existing log: %s", pelorin_text(description()),
               pelorin_text(last));
    }
  }
  error.clear();
  if (fs::exists(current.toStdString(), error)) {
    fs::rename(current.toStdString(), last.toStdString(), error);
    if (error) {
      VESK_ERR(kLogManagerLog, "%s: unable to move existing log: %s", pelorin_text(description()),
               pelorin_text(current));
    }
  }
}

void PelorinLogManager::removeOldLogs() {
  // Older versions wrote their logs straight into ~/.pelorin. Only plain files go; a folder that
  // happens to end in ".log" is left alone.
  const fs::path folder = (QDir::homePath() + QStringLiteral("/.pelorin")).toStdString();
  std::error_code error;
  // A missing folder sets the error at once, so the body does not run; an error while stepping
  // ends the loop.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& entry = it->path();
    std::error_code status_error;
    // symlink_status does not follow links, so a symbolic link named "x.log" is not a regular file
    // and stays.
    if (entry.extension() == ".log" &&
        fs::symlink_status(entry, status_error).type() == fs::file_type::regular) {
      // Kept apart from the loop's own error code, since a file that cannot be removed would
      // otherwise end the pass.
      std::error_code ignored;
      fs::remove(entry, ignored);
    }
  }
}
