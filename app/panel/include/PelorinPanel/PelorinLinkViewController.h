#pragma once

#include "PelorinPanel/PelorinLinkCellView.h"
#include "PelorinPanel/PelorinLinkServices.h"
#include "PelorinPanel/PelorinPanelList.h"

#include <platform/Clock.h>
#include <platform/MainThread.h>
#include <platform/NotificationCenter.h>

#include <QList>
#include <QWidget>

#include <memory>
#include <vector>

class PelorinLinkTransaction;
class PelorinTooltipViewController;

// What the links list asks of the main panel.
class PelorinLinkViewProtocol {
 public:
  virtual ~PelorinLinkViewProtocol() = default;
  virtual void copyLinkToPasteBoard(std::shared_ptr<PelorinLinkTransaction> link) = 0;
  virtual void linksViewResizeToHeight(double height) = 0;
};

// The links list of the main panel: one row per link the user made, newest first, with live adds,
// updates and removals, the 1 s progress timer of uploads (only while connected, something uploads
// and the list is not changing), cancelling, and deleting with two clicks and a confirmation
// bubble. Scrolling hides the rows' buttons once per gesture and looks for the pointer again
// 0.2 s after the last move. Main thread.
class PelorinLinkViewController : public PelorinPanelList, private PelorinLinkCellProtocol {
  Q_OBJECT

 public:
  static constexpr double kPlaceholderRowHeight = 278.0;
  static constexpr platform::Duration kScrollSettle{200};
  static constexpr double kDeleteTooltipSeconds = 5.0;

  // `delegate` is not owned and must outlive the list.
  PelorinLinkViewController(PelorinLinkViewProtocol* delegate, PelorinLinkServices services,
                            QWidget* parent = nullptr);
  ~PelorinLinkViewController() override;

  void updateModel();
  // Changes forwarded by the main panel; null links are ignored.
  void linkAdded(const std::shared_ptr<PelorinLinkTransaction>& link);
  void linkUpdated(const std::shared_ptr<PelorinLinkTransaction>& link);
  // A failed, cancelled or deleted link the framework no longer knows: its row goes.
  void linkRemoved(uint32_t id);
  uint64_t links_running() const;
  bool changing() const { return changing_; }
  void setChanging(bool changing);
  void resizeComplete() { scrolling_ = false; }

  bool me_status() const { return me_status_; }
  bool scrolling() const { return scrolling_; }
  const QList<std::shared_ptr<PelorinLinkTransaction>>& list() const { return list_; }
  PelorinTooltipViewController* tooltip_controller() const { return tooltip_controller_; }

 private:
  int listedRows() const override { return static_cast<int>(list_.size()); }
  QWidget* createListedRow(int row) override;

  void linkCellGotCopyToClipboardForLink(PelorinLinkCellView* cell,
                                         std::shared_ptr<PelorinLinkTransaction> link) override;
  void linkCellGotCancelForLink(PelorinLinkCellView* cell,
                                std::shared_ptr<PelorinLinkTransaction> link) override;
  void linkCellGotDeleteForLink(PelorinLinkCellView* cell,
                                std::shared_ptr<PelorinLinkTransaction> link) override;
  void linkCellLostMouseHover(PelorinLinkCellView* cell) override;
  void linkCellCannotOpenLink(PelorinLinkCellView* cell) override;
  bool userScrolling(PelorinLinkCellView* cell) override;

  void connectionStatusChanged(const platform::Notification& notification);
  void removeRow(int row, bool placeholder_back);
  void updateListOfRowsWithProgress();
  void updateProgress();
  void setUpdatorRunning(bool running);
  void scrolled();
  void closeDeleteTooltip();
  void showTooltip(QWidget* beside, const QString& message);
  template <class F>
  void forEachLinkRow(F&& f);

  PelorinLinkViewProtocol* delegate_;
  PelorinLinkServices services_;
  PelorinTooltipViewController* tooltip_controller_ = nullptr;
  QString delete_message_;
  QList<std::shared_ptr<PelorinLinkTransaction>> list_;
  platform::DelayedCall scroll_settle_;
  platform::NotificationObserver connection_observer_;
  bool changing_ = false;
  bool me_status_ = false;
  bool scrolling_ = false;
};
