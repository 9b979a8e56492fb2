// The state manager's calls for peer and link transfers.

#include <Vorn/PelorinStateManager.h>

#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinStateWrapper.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include "PelorinLog.h"
#include "PelorinStateManagerPrivate.h"

#include <vorn/vorn.h>

#include <QCollator>

#include <algorithm>

namespace {

// Paths in the order a peer send hands them to the core: localized, case-insensitive.
QStringList sortedPaths(QStringList paths) {
  // Whole paths are compared, not bare file names, so the folder names take part in the order.
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // The sort is stable so that paths the collator finds equal keep the order they came in: b, A, a
  // becomes A, a, b, while b, a, A becomes a, A, b.
  std::stable_sort(paths.begin(), paths.end(),
                   [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  return paths;
}

// A queued core call on a transfer that ends with -101 when nobody is signed in by then.
PelorinStateManager::OperationBody signedInCall(uint32_t id, vorn_Status (*call)(vorn_State*, uint32_t)) {
  // The body may run after the caller has returned, so it holds the id and the function pointer by
  // value. The sign-in is tested here, on the queue, because the user can sign out while the
  // operation waits; the status returned becomes the result that the completion gets on the main
  // thread.
  return [id, call](PelorinStateManager& manager, PelorinOperation&) -> int32_t {
    if (!manager.logged_in()) return PelorinStateResult::kNotLoggedIn;
    return call(manager.state(), id);
  };
}

}  // namespace

// Gives 0 when nobody is signed in, which a caller can't tell from a transfer that has not moved
// yet.
float PelorinStateManager::transactionProgressForId(uint32_t id_) {
  if (!logged_in()) return 0;
  // Every visible transfer is read once a second and more: inline from what the core's last poll
  // saw, a call into the core only when that holds nothing for the id.
  const PelorinStateWrapper* wrapper = d_->wrapper.load(std::memory_order_acquire);
  if (!wrapper) {
    // The first read fetches the wrapper and keeps its bare pointer for the later ones. The shared
    // pointer is let go at the end of this block, so the kept pointer relies on the wrapper living
    // as long as the process. Two threads that get here together store the same pointer.
    auto shared = stateWrapper();
    // Nothing is stored in this case, so the next read looks for the wrapper again.
    if (!shared) return vorn_transaction_progress(nullptr, id_);
    wrapper = shared.get();
    d_->wrapper.store(wrapper, std::memory_order_release);
  }
  return vorn_progress_read(wrapper->progress_view(), wrapper->state(), id_);
}

// No value means signed out or a core status other than 1; an empty list means the core answered
// and had no transfers.
std::optional<QList<std::shared_ptr<PelorinPeerTransaction>>> PelorinStateManager::peerTransactions() {
  if (!logged_in()) return std::nullopt;
  std::vector<surface::vorn::PeerTransaction> records;
  if (vorn_peer_transactions(state(), records) != 1) return std::nullopt;
  QList<std::shared_ptr<PelorinPeerTransaction>> converted;
  converted.reserve(static_cast<qsizetype>(records.size()));
  for (const auto& record : records) converted.append(_convertPeerTransaction(record));
  return converted;
}

// Null stands both for being signed out and for any core status other than 1, so it does not by
// itself prove that the id is unknown.
std::shared_ptr<PelorinPeerTransaction> PelorinStateManager::peerTransactionById(uint32_t id_) {
  if (!logged_in()) return nullptr;
  surface::vorn::PeerTransaction record;
  if (vorn_peer_transaction_by_id(state(), id_, record) != 1) return nullptr;
  return _convertPeerTransaction(record);
}

// The sends call the core directly on the caller's thread instead of queueing an operation, so the
// result is there on return. No value means signed out, and 0 means there was no recipient and the
// core was not called.
std::optional<uint32_t> PelorinStateManager::sendFiles(const QStringList& paths,
                                                       const std::shared_ptr<PelorinUser>& recipient,
                                                       const QString& message) {
  if (!logged_in()) return std::nullopt;
  if (!recipient) return 0u;
  return vorn_send_files(state(), recipient->id_(), _filesVectorFromNSArray(sortedPaths(paths)),
                         message.toStdString());
}

std::optional<uint32_t> PelorinStateManager::sendFiles(const QStringList& paths,
                                                       const std::shared_ptr<PelorinDevice>& recipient,
                                                       const QString& message) {
  if (!logged_in()) return std::nullopt;
  if (!recipient) return 0u;
  // A device of the user's own: the core takes the signed-in user with the device.
  const auto me = PelorinUserManager::sharedInstance()->me();
  // The device id passed last narrows the send to that one device. Without a known signed-in user
  // the call still goes out, with user id 0.
  return vorn_send_files(state(), me ? me->id_() : 0, _filesVectorFromNSArray(sortedPaths(paths)),
                         message.toStdString(), recipient->id_().toStdString());
}

// The recipient is handed to the core as text, with no lookup or test for emptiness here.
std::optional<uint32_t> PelorinStateManager::sendFiles(const QStringList& paths, const QString& recipient,
                                                       const QString& message) {
  if (!logged_in()) return std::nullopt;
  return vorn_send_files(state(), recipient.toStdString(), _filesVectorFromNSArray(sortedPaths(paths)),
                         message.toStdString());
}

std::optional<uint32_t> PelorinStateManager::sendFiles(const QStringList& paths,
                                                       const std::shared_ptr<PelorinUser>& recipient,
                                                       const QString& device_id, const QString& message) {
  if (!logged_in()) return std::nullopt;
  if (!recipient) return 0u;
  const auto files = _filesVectorFromNSArray(sortedPaths(paths));
  // An empty device id selects the core call that takes no device, which makes this the same send
  // as the overload without one; an empty string is never passed on as a device.
  if (device_id.isEmpty()) return vorn_send_files(state(), recipient->id_(), files, message.toStdString());
  return vorn_send_files(state(), recipient->id_(), files, message.toStdString(), device_id.toStdString());
}

// True only says that the operation was queued; the core's answer comes through the completion. On
// false nothing was queued and the completion is never called. It is also not called when the
// operation is cancelled or throws, so a caller must not wait on it alone.
bool PelorinStateManager::acceptTransactionWithId(uint32_t id_, CompletionBlock completion) {
  if (!logged_in()) return false;
  _addOperation(signedInCall(id_, &vorn_accept_transaction), std::move(completion));
  return true;
}

bool PelorinStateManager::rejectTransactionWithId(uint32_t id_, CompletionBlock completion) {
  if (!logged_in()) return false;
  _addOperation(signedInCall(id_, &vorn_reject_transaction), std::move(completion));
  return true;
}

// Follows the same contract as acceptTransactionWithId: the result tells whether the call was
// queued, not whether the transfer was deleted.
bool PelorinStateManager::deleteTransactionWithId(uint32_t id_, CompletionBlock completion) {
  if (!logged_in()) return false;
  _addOperation(signedInCall(id_, &vorn_delete_transaction), std::move(completion));
  return true;
}

// Pause, resume and cancel have no early sign-in test and return nothing. When signed out they are
// still queued, and the completion hears of it as kNotLoggedIn.
void PelorinStateManager::pauseTransactionWithId(uint32_t id_, CompletionBlock completion) {
  _addOperation(signedInCall(id_, &vorn_pause_transaction), std::move(completion));
}

void PelorinStateManager::resumeTransactionWithId(uint32_t id_, CompletionBlock completion) {
  _addOperation(signedInCall(id_, &vorn_resume_transaction), std::move(completion));
}

// This asks the core to cancel the transfer; it does not withdraw operations waiting in the
// manager's queue, which cancelAllOperationsExcluding does.
void PelorinStateManager::cancelTransactionWithId(uint32_t id_, CompletionBlock completion) {
  _addOperation(signedInCall(id_, &vorn_cancel_transaction), std::move(completion));
}

// Reads like peerTransactions(): no value for signed out or a failed core call, an empty list for
// no links.
std::optional<QList<std::shared_ptr<PelorinLinkTransaction>>> PelorinStateManager::linkTransactions() {
  if (!logged_in()) return std::nullopt;
  std::vector<surface::vorn::LinkTransaction> records;
  if (vorn_link_transactions(state(), records) != 1) return std::nullopt;
  QList<std::shared_ptr<PelorinLinkTransaction>> converted;
  converted.reserve(static_cast<qsizetype>(records.size()));
  for (const auto& record : records) converted.append(_convertLinkTransaction(record));
  return converted;
}

std::shared_ptr<PelorinLinkTransaction> PelorinStateManager::linkTransactionById(uint32_t id_) {
  if (!logged_in()) return nullptr;
  surface::vorn::LinkTransaction record;
  if (vorn_link_transaction_by_id(state(), id_, record) != 1) return nullptr;
  return _convertLinkTransaction(record);
}

// Runs on the caller's thread like the sends, and gives no value when signed out.
std::optional<uint32_t> PelorinStateManager::createLinkWithFiles(const QStringList& paths,
                                                                 const QString& message, bool isScreenshot) {
  if (!logged_in()) return std::nullopt;
  // Unlike a peer send, a link keeps the order of its files.
  return vorn_create_link_transaction(state(), _filesVectorFromNSArray(paths), message.toStdString(),
                                      isScreenshot);
}
