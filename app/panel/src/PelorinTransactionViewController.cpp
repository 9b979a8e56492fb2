/*
 * Keeps the transfer list with one row per person and updates it as transactions, users and
 * avatars change. list_ holds the transaction shown in each row and people_ the matching user
 * identifier at the same index, so both must change together and in step with the table's rows;
 * counts_ is looked up by user. updateModel rebuilds everything, while the added and updated
 * handlers alter single rows. Rows with running transfers are polled by a timer. A click sets
 * changing_, which holds back most updates while the list shrinks to the chosen row.
 */
#include "PelorinPanel/PelorinTransactionViewController.h"

#include "PelorinApp/PALocalized.h"
#include "PelorinPanel/PelorinTransactionCellView.h"

#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <platform/MainThread.h>

#include <algorithm>

namespace {

using Animation = PelorinTableView::RowAnimation;

}  // namespace

PelorinTransactionViewController::PelorinTransactionViewController(PelorinTransactionViewProtocol* delegate,
                                                                   QWidget* parent)
    : PelorinPanelList(kPlaceholderRowHeight, pa_localized("No transfers yet"),
                       pa_localized("Files you send and receive show up here, one row per person."), parent),
      delegate_(delegate) {
  connect(table_view(), &PelorinTableView::rowClicked, this,
          &PelorinTransactionViewController::tableViewAction);
  // Fills the model before the avatar observer exists, so its callback finds rows to search.
  updateModel();
  avatar_observer_ = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(PELORIN_USER_AVATAR_NOTIFICATION),
      [this](const platform::Notification& notification) { avatarCallback(notification); });
}

PelorinTransactionViewController::~PelorinTransactionViewController() {
  // The observer's callback captures this, so its handle is released before anything else is taken
  // down.
  avatar_observer_.reset();
  platform::cancelDelayedCalls(this);
  detachTable();
}

// Builds the cell from list_, people_ and counts_, so all three must be current before the table
// asks for a row. Transferring is passed as the running count and incomplete as the unfinished
// one.
QWidget* PelorinTransactionViewController::createListedRow(int row) {
  const auto& transaction = list_[row];
  const PelorinPeerTransactionUserSummary counts = countsFor(people_[static_cast<size_t>(row)]);
  auto* cell = new PelorinTransactionCellView;
  cell->setupCellWithTransaction(transaction, counts.transferring, counts.incomplete, counts.unread,
                                 counts.progress);
  return cell;
}

void PelorinTransactionViewController::refreshCounts() {
  counts_ = PelorinPeerTransactionManager::sharedInstance()->summaryPerUser();
}

// A user without an entry gets a default-constructed summary, so callers need no check.
PelorinPeerTransactionUserSummary PelorinTransactionViewController::countsFor(uint32_t user_id) const {
  return counts_.value(user_id);
}

// Returns -1 for a person without a row.
int PelorinTransactionViewController::rowOfUser(uint32_t user_id) const {
  const auto it = std::find(people_.begin(), people_.end(), user_id);
  return it == people_.end() ? -1 : static_cast<int>(it - people_.begin());
}

// Puts unfinished transactions before finished ones and keeps the given order within each group: A
// done, B open, C done, D open becomes B, D, A, C.
void PelorinTransactionViewController::updateModel() {
  // The rows and their counts from one pass over the history.
  auto people = PelorinPeerTransactionManager::sharedInstance()->peopleOverview();
  const auto& latest = people.latest;
  list_.clear();
  std::copy_if(latest.begin(), latest.end(), std::back_inserter(list_),
               [](const auto& t) { return !t->done(); });
  std::copy_if(latest.begin(), latest.end(), std::back_inserter(list_),
               [](const auto& t) { return t->done(); });
  people_.clear();
  for (const auto& transaction : list_) people_.push_back(transaction->other_user_id());
  counts_ = std::move(people.summaries);
  // Comes after the list, the people and the counts are replaced, because new cells read all
  // three.
  reloadTable();
  updateListOfRowsWithProgress();
}

// Counts people, not transactions: someone with five unread ones adds 1.
uint64_t PelorinTransactionViewController::unread_rows() const {
  return static_cast<uint64_t>(std::count_if(
      people_.begin(), people_.end(), [this](uint32_t person) { return countsFor(person).unread > 0; }));
}

// While set, added and updated transactions and new avatars are ignored and the progress timer is
// not started. Clearing it does not restart the timer; the next updateListOfRowsWithProgress does.
void PelorinTransactionViewController::setChanging(bool changing) {
  changing_ = changing;
  if (changing) stopProgressTimer();
  platform::cancelDelayedCalls(this);
}

void PelorinTransactionViewController::resizeView() {
  if (delegate_) delegate_->transactionsViewResizeToHeight(height());
}

// The cast gives null when the row has no transaction cell, and the badge is then left alone.
void PelorinTransactionViewController::setBadgeOfRow(int row) {
  auto* cell = qobject_cast<PelorinTransactionCellView*>(table_view()->rowWidget(row));
  if (cell && row < list_.size())
    cell->setBadgeCount(countsFor(people_[static_cast<size_t>(row)]).incomplete);
}

// Puts the person's row on top with the new transaction. A transaction already listed, by
// identifier, is ignored.
void PelorinTransactionViewController::transactionAdded(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction || changing_) return;
  const auto same = [&](const auto& listed) { return listed->id_() == transaction->id_(); };
  if (std::any_of(list_.begin(), list_.end(), same)) return;
  // Fetched before the table changes, since a new cell takes its numbers from counts_.
  refreshCounts();
  const uint32_t person = transaction->other_user_id();
  const int row = rowOfUser(person);
  table_view()->beginUpdates();
  // A person already listed moves up instead of getting a second row. With people A, B, C and a
  // transfer from C, row 2 is removed and row 0 inserted, giving C, A, B in both lists and in the
  // table.
  if (row >= 0) {
    list_.removeAt(row);
    people_.erase(people_.begin() + row);
    list_.prepend(transaction);
    people_.insert(people_.begin(), person);
    table_view()->removeRows(row, 1, Animation::SlideRight);
    table_view()->insertRows(0, 1, Animation::SlideLeft);
  } else {
    list_.prepend(transaction);
    people_.insert(people_.begin(), person);
    slideInTopRow();
  }
  table_view()->endUpdates();
  placeTutorialButton();
  setBadgeOfRow(0);
  resizeView();
  // The rows below moved down by one: the rows to refresh must be found again.
  updateListOfRowsWithProgress();
}

void PelorinTransactionViewController::transactionUpdated(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction || changing_) return;
  refreshCounts();
  // The person is found by identifier: the user manager may hand out a new object for the same
  // person.
  const int row = rowOfUser(transaction->other_user_id());
  if (row >= 0) {
    const auto& shown = list_[row];
    // The row shows the newest transfer with the person; a change of an older one only refreshes
    // the row's counts.
    if (shown->id_() == transaction->id_() || transaction->compare(*shown) <= 0) list_[row] = transaction;
    table_view()->beginUpdates();
    // Replacing the row without animation swaps in a new cell in the same place, built from the
    // stored transaction and fresh counts.
    table_view()->removeRows(row, 1, Animation::None);
    table_view()->insertRows(row, 1, Animation::None);
    table_view()->endUpdates();
    setBadgeOfRow(row);
  }
  updateListOfRowsWithProgress();
}

void PelorinTransactionViewController::userUpdated(const std::shared_ptr<PelorinUser>& user) {
  if (!user) return;
  const int row = rowOfUser(user->id_());
  if (row >= 0) table_view()->reloadRow(row);
}

// Changes only the picture of an existing cell, leaving its indicator and progress as they are. An
// unknown user or a null avatar keeps the current picture.
void PelorinTransactionViewController::avatarCallback(const platform::Notification& notification) {
  if (changing_) return;
  const uint32_t id = notification.userInfo.value(QStringLiteral("id")).toUInt();
  const auto user = PelorinUserManager::sharedInstance()->userWithId(id);
  if (!user) return;
  const QImage avatar = user->avatar();
  if (avatar.isNull()) return;
  if (auto* cell = qobject_cast<PelorinTransactionCellView*>(table_view()->rowWidget(rowOfUser(id)))) {
    cell->loadAvatarImage(avatar);
  }
}

// Stores row positions, not people, so it must run again whenever rows move.
void PelorinTransactionViewController::updateListOfRowsWithProgress() {
  if (list_.isEmpty()) return;
  rows_with_progress_.clear();
  for (qsizetype i = 0; i < list_.size(); ++i) {
    if (countsFor(people_[static_cast<size_t>(i)]).transferring > 0)
      rows_with_progress_.push_back(static_cast<uint64_t>(i));
  }
  if (!rows_with_progress_.empty() && !changing_) {
    startProgressTimer([this] { updateProgress(true); });
  } else {
    // Has an effect only while changing_ is set, as otherwise no rows are listed here; it shows
    // the counts already held one last time.
    updateProgress(false);
    stopProgressTimer();
  }
}

void PelorinTransactionViewController::updateProgress(bool refresh_counts) {
  if (refresh_counts) refreshCounts();
  for (uint64_t row : rows_with_progress_) {
    // Positions may be older than the list: after a click it holds one row, so a stored position
    // of 3 is skipped.
    if (row >= static_cast<uint64_t>(list_.size())) continue;
    const int index = static_cast<int>(row);
    if (auto* cell = qobject_cast<PelorinTransactionCellView*>(table_view()->rowWidget(index))) {
      cell->setProgress(countsFor(people_[row]).progress);
    }
  }
}

// Reduces the list to the clicked row and then tells the delegate whose row it was. changing_ is
// still set on return.
void PelorinTransactionViewController::tableViewAction(int row) {
  if (list_.isEmpty() || row < 0 || row >= list_.size()) return;
  setChanging(true);
  // A copy of the pointer, since list_ is replaced before the delegate needs the transaction.
  const auto transaction = list_[row];
  const int count = static_cast<int>(list_.size());
  table_view()->beginUpdates();
  list_ = {transaction};
  people_ = {people_[static_cast<size_t>(row)]};
  // Rows below go first, so the clicked row keeps its index for the second removal. With 5 rows
  // and row 2 clicked, rows 3 and 4 go, then 0 and 1.
  if (row + 1 < count) table_view()->removeRows(row + 1, count - row - 1, Animation::SlideRight);
  if (row > 0) table_view()->removeRows(0, row, Animation::SlideRight);
  table_view()->endUpdates();
  if (delegate_) delegate_->userGotClicked(transaction->other_user());
}

void PelorinTransactionViewController::markTransactionsRead() {
  refreshCounts();
  const auto manager = PelorinPeerTransactionManager::sharedInstance();
  for (qsizetype i = 0; i < list_.size(); ++i) {
    const auto counts = countsFor(people_[static_cast<size_t>(i)]);
    // Marks the shown transaction only where the counts point to a single one: one unread and none
    // running, or one running and none unread. A row with three unread stays unread.
    if ((counts.transferring == 0 && counts.unread == 1) ||
        (counts.transferring == 1 && counts.unread == 0)) {
      manager->markTransactionRead(list_[i]);
    }
  }
}
