#pragma once

#include <QString>
#include <QStringList>

#include <mutex>

// The meta identifiers of the transfers the user archived, kept in a file (a property list of
// texts) that is read when the archive is made and written whole after every change. A file that
// cannot be read is removed, and the archive starts empty. Without a file the list lives in
// memory only, and every write says so in the log.
//
// Threads: any; one mutex guards the list and the file.
class PelorinTransactionArchive {
 public:
  // The archive's file in the persistent folder; empty when there is no such folder (a bare name
  // would land in the working directory).
  static QString defaultFile();

  // Reads `file`; `owner` names the archive's owner in the log lines.
  PelorinTransactionArchive(QString file, QString owner);
  PelorinTransactionArchive(const PelorinTransactionArchive&) = delete;
  PelorinTransactionArchive& operator=(const PelorinTransactionArchive&) = delete;

  QStringList meta_ids() const;
  void add(const QStringList& meta_ids);
  void remove(const QString& meta_id);

 private:
  // Writes the whole list; the caller holds mutex_.
  void writeLocked() const;

  const QString file_;
  const QString owner_;
  mutable std::mutex mutex_;
  QStringList meta_ids_;
};
