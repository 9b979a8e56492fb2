#pragma once

#include <Vorn/PelorinLinkTransaction.h>

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

// Holds the signed-in user's links keyed by the core's identifier, merges the core's
// reports (on its callback thread), drops links that failed, were canceled or deleted,
// and announces every change on the main queue. Creates links of files and screenshots
// and forwards pause, resume, cancel and delete to the core. A resettable singleton:
// dropped when the model is cleared.
//
// Threads: every call may be made from any thread; announcements are always delivered on
// the main queue. Calls that ask the core do so on the caller's thread, never under the
// manager's lock.
class PelorinLinkTransactionManager {
 public:
  static std::shared_ptr<PelorinLinkTransactionManager> sharedInstance();

  // Use sharedInstance(); the constructor builds the unfilled manager.
  PelorinLinkTransactionManager();
  ~PelorinLinkTransactionManager();
  PelorinLinkTransactionManager(const PelorinLinkTransactionManager&) = delete;
  PelorinLinkTransactionManager& operator=(const PelorinLinkTransactionManager&) = delete;

  void transactionUpdated(const std::shared_ptr<PelorinLinkTransaction>& transaction);
  void connectionStatusChanged(bool connected);
  bool filled_model() const;

  // The stored links, newest first.
  QList<std::shared_ptr<PelorinLinkTransaction>> transactions() const;
  bool running_transactions() const;
  // The stored link; else asks the core.
  std::shared_ptr<PelorinLinkTransaction> transactionWithId(uint32_t id_);
  std::shared_ptr<PelorinLinkTransaction> transactionWithMetaId(const QString& meta_id);

  // The new link's identifier, 0 when the core refused, nothing when nobody is signed in.
  // Asks the core.
  std::optional<uint32_t> createLinkWithFiles(const QStringList& paths, const QString& message);
  std::optional<uint32_t> createScreenshotLink(const QString& path);

  void pauseTransaction(const std::shared_ptr<PelorinLinkTransaction>& transaction);
  void resumeTransaction(const std::shared_ptr<PelorinLinkTransaction>& transaction);
  void cancelTransaction(const std::shared_ptr<PelorinLinkTransaction>& transaction);
  void deleteTransaction(const std::shared_ptr<PelorinLinkTransaction>& transaction);

  static bool ignoredStatus(PelorinTransactionStatus status);

  // Drops the shared instance; the next sharedInstance() makes a fresh manager. The dropped one
  // empties for good: whoever still holds it finds nothing, and each use says so in the log.
  static void clearModel();
  QString description() const;

  struct Private;

 private:
  friend struct Private;
  std::optional<uint32_t> _createLinkWithFiles(const QStringList& paths, const QString& message,
                                               bool screenshot);
  std::unique_ptr<Private> d;
};
