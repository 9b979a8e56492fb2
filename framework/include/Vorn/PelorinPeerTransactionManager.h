#pragma once

#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinPeopleOverview.h>

#include <QList>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <variant>

class PelorinDevice;
class PelorinUser;
struct PelorinFileSystemError;

// A recipient of a send: a user, one of the user's devices, or an e-mail address or phone
// number; the empty alternative stands for anything else and is refused.
using PelorinRecipient =
    std::variant<std::monostate, std::shared_ptr<PelorinUser>, std::shared_ptr<PelorinDevice>, QString>;

// Holds the signed-in user's peer transfers keyed by the core's identifier, merges the
// core's reports into them (on the core's callback thread) and announces every change on
// the main queue. The application sends, accepts, rejects, pauses, resumes and cancels
// through it. What the transfers show per person comes from its PelorinPeopleOverview, the
// archived transfers from its PelorinTransactionArchive. A resettable singleton: dropped when the
// model is cleared.
//
// Threads: every call may be made from any thread (the map, the archive and each record
// have their own locks and the core takes calls from any thread); announcements are always
// delivered on the main queue. Reads marked "asks the core" call into it on the caller's
// thread, never under the manager's lock.
class PelorinPeerTransactionManager {
 public:
  static std::shared_ptr<PelorinPeerTransactionManager> sharedInstance();

  // Use sharedInstance(); the constructor builds the unfilled manager and reads the archive.
  PelorinPeerTransactionManager();
  virtual ~PelorinPeerTransactionManager();
  PelorinPeerTransactionManager(const PelorinPeerTransactionManager&) = delete;
  PelorinPeerTransactionManager& operator=(const PelorinPeerTransactionManager&) = delete;

  // Merges one report of the core (the core's callback thread in the program).
  void transactionUpdated(const std::shared_ptr<PelorinPeerTransaction>& transaction);
  // Merges a burst of reports, in order, as one step: the same changes and announcements, in the
  // same order, as merging each with transactionUpdated, with the signed-in user and device read
  // once and the manager's lock taken once. The texts of a report that the list alone holds are
  // moved into the stored record. Any thread.
  void transactionsUpdated(QList<std::shared_ptr<PelorinPeerTransaction>> reports);
  // Fills the map at the first report of a connection.
  void connectionStatusChanged(bool connected);
  bool filled_model() const;

  // Every stored transfer, newest first.
  QList<std::shared_ptr<PelorinPeerTransaction>> transactions() const;
  // The stored transfer; else asks the core (without storing what it answers).
  std::shared_ptr<PelorinPeerTransaction> transactionWithId(uint32_t id_);
  std::shared_ptr<PelorinPeerTransaction> transactionWithMetaId(const QString& meta_id);
  uint64_t receivable_transaction_count() const;
  bool running_transactions() const;
  bool unread_transactions() const;
  QList<std::shared_ptr<PelorinPeerTransaction>> transactionsInvolvingUser(const PelorinUser& user) const;
  uint64_t unreadTransactionsWithUser(const PelorinUser& user) const;
  uint64_t incompleteTransactionsWithUser(const PelorinUser& user) const;
  uint64_t transferringTransactionsWithUser(const PelorinUser& user) const;
  // Mean progress of the user's running transfers; NaN when none runs. Asks the core.
  double progressWithUser(const PelorinUser& user) const;
  // The four per-user figures above for every other user at once, keyed by the user's
  // identifier (the progress of each transferring one is asked of the core once). A user without
  // transfers has no entry.
  QHash<uint32_t, PelorinPeerTransactionUserSummary> summaryPerUser() const;
  // The newest transfer with each other user, newest first; a user the user manager does not know
  // is left out (and logged).
  QList<std::shared_ptr<PelorinPeerTransaction>> latestTransactionPerSwagger() const;
  // Both of the above at once. All three come from one pass over the stored transfers, kept until
  // a record or the stored list changes, so that asking again costs a pass over the people, not
  // the transfers.
  PelorinPeerTransactionPeople peopleOverview() const;
  QList<std::shared_ptr<PelorinPeerTransaction>> transactionsIncludingArchived(
      bool includeArchived, bool thisDeviceOnly, bool excludeReceivable = false) const;
  QStringList archived_transaction_meta_ids() const;

  void markTransactionRead(const std::shared_ptr<PelorinPeerTransaction>& transaction);
  void markTransactionsWithUserRead(const PelorinUser& user);

  // One identifier per recipient, in order: the new transfer's, or 0 when refused. Asks the core.
  QList<uint32_t> sendFiles(const QStringList& paths, const QList<PelorinRecipient>& recipients,
                            const QString& message);
  // The new identifier, 0 when refused, nothing when nobody is signed in.
  std::optional<uint32_t> sendFiles(const QStringList& paths, const std::shared_ptr<PelorinUser>& recipient,
                                    const std::shared_ptr<PelorinDevice>& device, const QString& message);

  // False, with the out-of-space error when asked, when the download folder lacks room.
  bool acceptTransaction(const std::shared_ptr<PelorinPeerTransaction>& transaction,
                         PelorinFileSystemError* error = nullptr);
  void rejectTransaction(const std::shared_ptr<PelorinPeerTransaction>& transaction);
  void pauseTransaction(const std::shared_ptr<PelorinPeerTransaction>& transaction);
  void resumeTransaction(const std::shared_ptr<PelorinPeerTransaction>& transaction);
  void cancelTransaction(const std::shared_ptr<PelorinPeerTransaction>& transaction);
  // Called when a transfer to this device starts being received; does nothing here.
  virtual void onReceiveStarted(const std::shared_ptr<PelorinPeerTransaction>& transaction);

  bool canArchiveTransaction(const std::shared_ptr<PelorinPeerTransaction>& transaction) const;
  void archiveTransaction(const std::shared_ptr<PelorinPeerTransaction>& transaction);
  void unarchiveTransaction(const std::shared_ptr<PelorinPeerTransaction>& transaction);
  void archiveIrrelevantTransactions();

  // Drops the shared instance; the next sharedInstance() makes a fresh manager. The dropped one
  // empties for good: whoever still holds it finds nothing, and each use says so in the log.
  static void clearModel();
  QString description() const;

  struct Private;

 private:
  friend struct Private;
  std::unique_ptr<Private> d;
};
