/*
 * Keeps the list of links and its table in step with the transaction manager's announcements and
 * the clicks in the rows. Row numbers are indexes into list_, so each change alters the list and
 * the table together and then calls updateListOfRowsWithProgress(), which finds the uploading rows
 * again and starts or stops the progress timer. The connection status decides whether progress is
 * shown at all. While the user scrolls, the rows keep their controls hidden until the scroll bar
 * has rested.
 */
#include "PelorinPanel/PelorinLinkViewController.h"

#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "PelorinApp/PelorinTooltipViewController.h"

#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinNotifications.h>

#include <QScrollBar>

#include <algorithm>

namespace {

using Animation = PelorinTableView::RowAnimation;

// A link in one of these states leaves the list when linkUpdated() reports it, instead of being
// redrawn.
bool removedStatus(PelorinTransactionStatus status) {
  return status == PelorinTransactionStatusFailed || status == PelorinTransactionStatusCanceled ||
         status == PelorinTransactionStatusDeleted;
}

}  // namespace

PelorinLinkViewController::PelorinLinkViewController(PelorinLinkViewProtocol* delegate,
                                                     PelorinLinkServices services, QWidget* parent)
    : PelorinPanelList(kPlaceholderRowHeight, pa_localized("No links yet"),
                       pa_localized("Make a link of a file and share it with anyone."), parent),
      delegate_(delegate),
      services_(std::move(services)) {
  delete_message_ = pa_localized("Click again to delete");
  connection_observer_ = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE),
      [this](const platform::Notification& notification) { connectionStatusChanged(notification); });
  // The observer reports changes only, so the starting status is read here. It must be known
  // before updateModel(), which picks the rows with progress by it.
  me_status_ = PelorinConnectionManager::sharedInstance()->connected();
  connect(table_view()->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &PelorinLinkViewController::scrolled);
  updateModel();
}

PelorinLinkViewController::~PelorinLinkViewController() {
  connection_observer_.reset();
  // Emptying the table moves a scrolled list's scroll bar: its handler must not post an end of
  // scroll to a list that is going away.
  disconnect(table_view()->verticalScrollBar(), nullptr, this, nullptr);
  detachTable();
  scroll_settle_.cancel();
  platform::cancelDelayedCalls(this);
}

// The row number indexes list_ directly, so the list must already hold the link when the table
// asks for its row.
QWidget* PelorinLinkViewController::createListedRow(int row) {
  auto* cell = new PelorinLinkCellView(services_);
  cell->setupCellWithLink(list_[row], this, me_status_);
  return cell;
}

template <class F>
void PelorinLinkViewController::forEachLinkRow(F&& f) {
  // With no links the table shows a placeholder row, not link cells. The cast below likewise skips
  // a row that has no link cell.
  if (list_.isEmpty()) return;
  for (int i = 0; i < table_view()->numberOfRows(); ++i) {
    if (auto* cell = qobject_cast<PelorinLinkCellView*>(table_view()->rowWidget(i))) f(cell);
  }
}

void PelorinLinkViewController::updateModel() {
  list_ = PelorinLinkTransactionManager::sharedInstance()->transactions();
  reloadTable();
  updateListOfRowsWithProgress();
}

void PelorinLinkViewController::linkAdded(const std::shared_ptr<PelorinLinkTransaction>& link) {
  if (!link) return;
  // The manager stores a link before it announces it: a rebuild in between already lists it.
  const auto same = [&](const auto& listed) { return listed->id_() == link->id_(); };
  if (std::any_of(list_.begin(), list_.end(), same)) return;
  table_view()->beginUpdates();
  list_.prepend(link);
  slideInTopRow();
  table_view()->endUpdates();
  placeTutorialButton();
  updateListOfRowsWithProgress();
}

// List and table change inside one update, so the row count and list_ agree when it ends. With
// placeholder_back, removing the last link slides the placeholder in during the same update; a
// caller that passes false must reload the table itself once the list is empty.
void PelorinLinkViewController::removeRow(int row, bool placeholder_back) {
  table_view()->beginUpdates();
  list_.removeAt(row);
  table_view()->removeRows(row, 1, Animation::SlideRight);
  if (placeholder_back && list_.isEmpty()) table_view()->insertRows(0, 1, Animation::SlideRight);
  table_view()->endUpdates();
  placeTutorialButton();
}

void PelorinLinkViewController::linkUpdated(const std::shared_ptr<PelorinLinkTransaction>& link) {
  if (!link) return;
  const auto it = std::find_if(list_.begin(), list_.end(),
                               [&](const auto& listed) { return listed->id_() == link->id_(); });
  if (it != list_.end()) {
    const int row = static_cast<int>(it - list_.begin());
    if (removedStatus(link->status())) {
      removeRow(row, true);
      if (delegate_) delegate_->linksViewResizeToHeight(height());
    } else {
      // Matching is by id, so the reported object may differ from the listed one. It replaces the
      // old one before the reload, because the row is built from list_.
      list_[row] = link;
      table_view()->reloadRow(row);
    }
  }
  updateListOfRowsWithProgress();
}

void PelorinLinkViewController::linkRemoved(uint32_t id) {
  const auto it =
      std::find_if(list_.begin(), list_.end(), [&](const auto& listed) { return listed->id_() == id; });
  if (it != list_.end()) {
    removeRow(static_cast<int>(it - list_.begin()), true);
    if (delegate_) delegate_->linksViewResizeToHeight(height());
  }
  updateListOfRowsWithProgress();
}

uint64_t PelorinLinkViewController::links_running() const {
  return static_cast<uint64_t>(std::count_if(list_.begin(), list_.end(), [](const auto& link) {
    return link->status() == PelorinTransactionStatusTransferring;
  }));
}

// Stops progress ticks while a change is under way. Passing false does not restart the timer: that
// takes the next updateListOfRowsWithProgress(), which leaves it stopped as long as changing_ is
// set.
void PelorinLinkViewController::setChanging(bool changing) {
  changing_ = changing;
  if (changing) setUpdatorRunning(false);
  // The end of a scroll is one of the delayed calls cancelled here: the scroll ends now, or the
  // rows would never show their buttons again.
  scroll_settle_.cancel();
  scrolling_ = false;
  platform::cancelDelayedCalls(this);
}

void PelorinLinkViewController::updateListOfRowsWithProgress() {
  if (list_.isEmpty()) {
    // Nothing can upload any more: the timer would only tick over no row.
    setUpdatorRunning(false);
    return;
  }
  // The stored row numbers go stale whenever a row is added or removed: an upload in row 0 moves
  // to row 1 when a new link is put on top. They are therefore collected afresh, and while
  // disconnected none are collected.
  rows_with_progress_.clear();
  if (me_status_) {
    for (qsizetype i = 0; i < list_.size(); ++i) {
      if (list_[i]->status() == PelorinTransactionStatusTransferring)
        rows_with_progress_.push_back(uint64_t(i));
    }
  }
  if (!rows_with_progress_.empty()) {
    setUpdatorRunning(!changing_);
  } else {
    updateProgress();
    setUpdatorRunning(false);
  }
}

void PelorinLinkViewController::updateProgress() {
  for (uint64_t row : rows_with_progress_) {
    // The numbers may be older than the list, for instance after it was emptied, so one past the
    // end is skipped.
    if (row >= static_cast<uint64_t>(list_.size())) continue;
    const int index = static_cast<int>(row);
    if (auto* cell = qobject_cast<PelorinLinkCellView*>(table_view()->rowWidget(index))) {
      cell->setProgress(list_[index]->progress());
    }
  }
}

void PelorinLinkViewController::setUpdatorRunning(bool running) {
  if (running) {
    startProgressTimer([this] { updateProgress(); });
  } else {
    stopProgressTimer();
  }
}

void PelorinLinkViewController::connectionStatusChanged(const platform::Notification& notification) {
  const auto* status = static_cast<const PelorinConnectionStatus*>(notification.object.get());
  // A notification without a status object leaves the last known status in force.
  if (!status) return;
  me_status_ = status->status();
  table_view()->reloadData();
  // The offline text stays while disconnected: no tick may write the upload text over it.
  updateListOfRowsWithProgress();
}

void PelorinLinkViewController::linkCellGotCopyToClipboardForLink(
    PelorinLinkCellView*, std::shared_ptr<PelorinLinkTransaction> link) {
  if (delegate_) delegate_->copyLinkToPasteBoard(std::move(link));
}

void PelorinLinkViewController::linkCellGotCancelForLink(PelorinLinkCellView* cell,
                                                         std::shared_ptr<PelorinLinkTransaction> link) {
  // The timer stops first so that no tick works with row numbers from before the removal; the last
  // call starts it again if other uploads remain.
  setUpdatorRunning(false);
  const int row = table_view()->rowForWidget(cell);
  if (row >= 0 && row < list_.size()) removeRow(row, true);
  // The row is gone before the manager is told, so a later linkRemoved() or linkUpdated() for this
  // id finds no row and cannot remove a second one.
  if (link) PelorinLinkTransactionManager::sharedInstance()->cancelTransaction(link);
  if (delegate_) delegate_->linksViewResizeToHeight(height());
  updateListOfRowsWithProgress();
}

void PelorinLinkViewController::linkCellGotDeleteForLink(PelorinLinkCellView* cell,
                                                         std::shared_ptr<PelorinLinkTransaction> link) {
  // Deleting takes two clicks: the first shows the message beside the button and changes nothing,
  // the second goes on to remove the link.
  if (cell->delete_clicks() <= 1) {
    showTooltip(cell->delete_link(), delete_message_);
    return;
  }
  closeDeleteTooltip();
  const int row = table_view()->rowForWidget(cell);
  // The placeholder is not slid in here; the reload below brings it back once the list is empty.
  if (row >= 0 && row < list_.size()) removeRow(row, false);
  if (delegate_) delegate_->linksViewResizeToHeight(height());
  if (list_.isEmpty()) table_view()->reloadData();
  updateListOfRowsWithProgress();
  PelorinMetricsManager::sendMetric(PelorinMetricMainViewDeleteLink);
  // The link parameter holds its own reference, so the transaction is still alive here although
  // list_ has dropped it.
  if (link) PelorinLinkTransactionManager::sharedInstance()->deleteTransaction(link);
}

void PelorinLinkViewController::linkCellCannotOpenLink(PelorinLinkCellView* cell) {
  showTooltip(cell->link(),
              pa_localized("This link is a file of the service on this computer: it has no web page to open. "
                           "Copy it to use it on this computer."));
}

void PelorinLinkViewController::showTooltip(QWidget* beside, const QString& message) {
  // Made on first use, owned by this controller and shared by both messages, so
  // closeDeleteTooltip() also closes the one about a link that cannot be opened.
  if (!tooltip_controller_) tooltip_controller_ = new PelorinTooltipViewController(this);
  tooltip_controller_->showPopoverForView(beside, PelorinTooltipViewController::kArrowLeft, message, false,
                                          kDeleteTooltipSeconds);
}

void PelorinLinkViewController::closeDeleteTooltip() {
  if (tooltip_controller_) tooltip_controller_->close();
}

void PelorinLinkViewController::linkCellLostMouseHover(PelorinLinkCellView* cell) {
  closeDeleteTooltip();
  // Controls left showing in other rows are hidden too, so a row that missed its own leave event
  // does not keep its buttons.
  forEachLinkRow([cell](PelorinLinkCellView* other) {
    if (other != cell) other->hideControls();
  });
}

bool PelorinLinkViewController::userScrolling(PelorinLinkCellView*) { return scrolling_; }

// Runs on each move of the scroll bar. The first move hides the controls and sets the flag that
// userScrolling() reports; each further move cancels the pending end and starts the wait again, so
// the scroll ends only after kScrollSettle without movement.
void PelorinLinkViewController::scrolled() {
  if (!scrolling_) {
    scrolling_ = true;
    forEachLinkRow([](PelorinLinkCellView* cell) { cell->hideControls(); });
  }
  scroll_settle_.cancel();
  scroll_settle_ = platform::postToMainAfter(
      kScrollSettle,
      [this] {
        scrolling_ = false;
        // The rows may have moved under a resting mouse, which sends them no event of its own, so
        // each one checks for itself whether the mouse is inside.
        forEachLinkRow([](PelorinLinkCellView* cell) { cell->checkMouseInside(); });
      },
      this);
}
