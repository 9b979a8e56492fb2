/*
 * Keeps the list of archived transactions' meta_ids in memory and mirrors it to a property list
 * file. The file is read once at construction, and each change rewrites it whole under the same
 * lock, so the file follows the order of the changes.
 */
#include <Vorn/PelorinTransactionArchive.h>

#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinString.h>

#include "PelorinModelSupport.h"
#include "PelorinPropertyList.h"

#include <QDir>
#include <QFile>

namespace {

constexpr const char kArchiveFileName[] = "archived_transactions";

}  // namespace

QString PelorinTransactionArchive::defaultFile() {
  const QString folder = PelorinDirectoryManager::sharedInstance()->persistent_directory();
  // An empty path means there is no folder: the archive then starts empty and lives in memory
  // only.
  return folder.isEmpty() ? QString() : QDir(folder).filePath(QString::fromLatin1(kArchiveFileName));
}

PelorinTransactionArchive::PelorinTransactionArchive(QString file, QString owner)
    : file_(std::move(file)), owner_(std::move(owner)) {
  if (file_.isEmpty() || !QFile::exists(file_)) return;
  if (auto ids = pelorin_readStringArrayPlist(file_)) {
    meta_ids_ = *ids;
    return;
  }
  VESK_ERR(kPeerTransactionManagerLog, "%s: unable to read archived transactions file, removing",
           pelorin_text(owner_));
  // An unreadable file is dropped and the list starts empty.
  QFile::remove(file_);
}

QStringList PelorinTransactionArchive::meta_ids() const {
  std::lock_guard lock(mutex_);
  return meta_ids_;
}

void PelorinTransactionArchive::add(const QStringList& meta_ids) {
  std::lock_guard lock(mutex_);
  // Duplicates are not filtered here; remove() takes out every copy.
  meta_ids_.append(meta_ids);
  writeLocked();
}

void PelorinTransactionArchive::remove(const QString& meta_id) {
  std::lock_guard lock(mutex_);
  meta_ids_.removeAll(meta_id);
  writeLocked();
}

void PelorinTransactionArchive::writeLocked() const {
  if (file_.isEmpty() || !pelorin_writeStringArrayPlist(file_, meta_ids_)) {
    // A failed write is only logged, and the list in memory keeps the change.
    VESK_ERR(kPeerTransactionManagerLog, "%s: unable to write archived transactions to disk",
             pelorin_text(owner_));
  }
}
