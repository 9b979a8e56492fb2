#pragma once

#include "PelorinPanel/PelorinPanelList.h"

#include <platform/NotificationCenter.h>

#include <Vorn/PelorinPeerTransactionManager.h>

#include <QHash>
#include <QList>
#include <QWidget>

#include <memory>
#include <vector>

class PelorinPeerTransaction;
class PelorinUser;

// What the people list asks of the main panel.
class PelorinTransactionViewProtocol {
 public:
  virtual ~PelorinTransactionViewProtocol() = default;
  virtual void transactionsViewResizeToHeight(double height) = 0;
  virtual void userGotClicked(std::shared_ptr<PelorinUser> user) = 0;
};

// The people list of the main panel: one row per person the user has exchanged transfers with,
// showing that person's newest transfer (those not done first), with live inserts, moves and
// progress rings. The per-person counts come from the framework's one-pass summary, taken once per
// rebuild, change and progress tick; the 1 s progress timer exists only while some listed person
// has a transfer in status 5 and the list is not changing. Main thread.
class PelorinTransactionViewController : public PelorinPanelList {
  Q_OBJECT

 public:
  static constexpr double kPlaceholderRowHeight = 279.0;

  // `delegate` is not owned and must outlive the list.
  explicit PelorinTransactionViewController(PelorinTransactionViewProtocol* delegate,
                                            QWidget* parent = nullptr);
  ~PelorinTransactionViewController() override;

  void updateModel();
  // Rows whose person has at least one unread transfer.
  uint64_t unread_rows() const;
  bool changing() const { return changing_; }
  void setChanging(bool changing);
  void resizeView();
  // Changes forwarded by the main panel; null transfers are ignored.
  void transactionAdded(const std::shared_ptr<PelorinPeerTransaction>& transaction);
  void transactionUpdated(const std::shared_ptr<PelorinPeerTransaction>& transaction);
  void userUpdated(const std::shared_ptr<PelorinUser>& user);
  void markTransactionsRead();
  void closeToolTips() {}

  const QList<std::shared_ptr<PelorinPeerTransaction>>& list() const { return list_; }

 private:
  int listedRows() const override { return static_cast<int>(list_.size()); }
  QWidget* createListedRow(int row) override;

  void refreshCounts();
  PelorinPeerTransactionUserSummary countsFor(uint32_t user_id) const;
  int rowOfUser(uint32_t user_id) const;
  void setBadgeOfRow(int row);
  void updateListOfRowsWithProgress();
  void updateProgress(bool refresh_counts);
  void tableViewAction(int row);
  void avatarCallback(const platform::Notification& notification);

  PelorinTransactionViewProtocol* delegate_;
  QList<std::shared_ptr<PelorinPeerTransaction>> list_;
  // The person of each row, read once: finding a person's identifier asks the state manager.
  std::vector<uint32_t> people_;
  QHash<uint32_t, PelorinPeerTransactionUserSummary> counts_;
  platform::NotificationObserver avatar_observer_;
  bool changing_ = false;
};
