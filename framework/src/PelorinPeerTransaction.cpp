#include <Vorn/PelorinPeerTransaction.h>

#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include "PelorinModelSupport.h"
#include "PelorinSharedText.h"
#include "PelorinStateManagerPrivate.h"

#include <cstring>

namespace {

uint32_t selfId() {
  auto manager = PelorinStateManager::sharedInstance();
  return manager ? manager->self_id() : 0;
}

QString selfDeviceId() {
  auto manager = PelorinStateManager::sharedInstance();
  return manager ? manager->self_device_id() : QString();
}

std::shared_ptr<PelorinUser> userWithId(uint32_t id) {
  return PelorinUserManager::sharedInstance()->userWithId(id);
}

}  // namespace

PelorinPeerTransaction::PelorinPeerTransaction(const Init& init)
    : PelorinTransaction(BaseFields{init.id_, init.meta_id, init.status, init.mtime, init.message, init.size,
                                    init.sender_device, init.status_info},
                         init.files),
      sender_id_(init.sender),
      recipient_id_(init.recipient),
      directory_(init.directory),
      recipient_device_(pelorin_internedText(init.recipient_device)),
      missing_file_(init.missing_file.isEmpty() ? nullptr
                                                : std::make_shared<const QString>(init.missing_file)) {
  if (init.status == PelorinTransactionStatusCanceled) {
    if (auto canceler = PelorinUserManager::sharedInstance()->localUserWithMetaId(init.canceler)) {
      canceler_id_ = canceler->id_();
      has_canceler_ = true;
    }
  }
}

PelorinPeerTransaction::Self PelorinPeerTransaction::Self::current() {
  // Each thread keeps what it read last, until the state manager says the answer changed: a run of
  // merges one report at a time reads the manager once, not once per report.
  struct Kept {
    uint64_t changes = ~uint64_t{0};
    Self self;
  };
  thread_local Kept kept;
  const uint64_t changes = pelorin_selfChanges.load(std::memory_order_acquire);
  if (kept.changes == changes) return kept.self;
  Self self;
  if (auto manager = PelorinStateManager::sharedInstance())
    self = Self{manager->self_id(), manager->self_device_id()};
  kept = Kept{changes, self};
  return self;
}

void PelorinPeerTransaction::updateWithTransaction(const PelorinPeerTransaction& newer) {
  if (&newer == this) return;
  // The predicates ask the user and state managers: read before taking any lock.
  merge(newer, Self::current());
}

PelorinPeerTransaction::Merged PelorinPeerTransaction::updateWithTransaction(
    const PelorinPeerTransaction& newer, const Self& self) {
  if (&newer == this) return {status(), status()};
  return merge(newer, self);
}

PelorinPeerTransaction::Merged PelorinPeerTransaction::merge(const PelorinPeerTransaction& newer,
                                                             const Self& self) {
  // Never the same record (checked by the callers). The two locks are taken in address order, so
  // two merges that meet the same two records the other way round cannot wait on each other.
  PelorinRecordLock* first = &mutex_;
  PelorinRecordLock* second = &newer.mutex_;
  if (std::less<>()(second, first)) std::swap(first, second);
  std::lock_guard lock_first(*first);
  std::lock_guard lock_second(*second);
  // The newer report is to or from this device: to_device(self) || from_device(self), read under
  // its lock without copying its texts.
  const bool unread = (self.id != 0 && newer.recipient_id_ == self.id &&
                       (newer.recipient_device_->isEmpty() || *newer.recipient_device_ == self.device_id)) ||
                      newer.from_device(self);
  const PelorinTransactionStatus old = statusLocked();
  const double old_mtime = mtime();
  const uint32_t old_recipient = recipient_id_;
  const bool old_unread = unread_;
  copyNewerLocked(newer);
  recipient_device_ = newer.recipient_device_;
  missing_file_ = newer.missing_file_;
  // The identifiers are taken as reported, so a peer the user manager cannot resolve at
  // this moment is not lost.
  recipient_id_ = newer.recipient_id_;
  if (statusLocked() == PelorinTransactionStatusCanceled) {
    canceler_id_ = newer.canceler_id_;
    has_canceler_ = newer.has_canceler_;
  }
  unread_ = unread;
  // A time told apart bit for bit: a NaN time that stays NaN is no change.
  const double now_mtime = mtime();
  if (statusLocked() != old || std::memcmp(&now_mtime, &old_mtime, sizeof old_mtime) != 0 ||
      recipient_id_ != old_recipient || unread_ != old_unread)
    noteChange();
  return {old, statusLocked()};
}

bool PelorinPeerTransaction::unread() const { return locked(unread_); }

void PelorinPeerTransaction::setUnread(bool unread) {
  std::lock_guard lock(mutex_);
  if (unread_ == unread) return;
  unread_ = unread;
  noteChange();
}

QString PelorinPeerTransaction::recipient_device() const {
  std::lock_guard lock(mutex_);
  return *recipient_device_;
}

uint32_t PelorinPeerTransaction::recipient_id() const { return locked(recipient_id_); }

std::optional<uint32_t> PelorinPeerTransaction::canceler_id() const {
  std::lock_guard lock(mutex_);
  return has_canceler_ ? std::optional<uint32_t>(canceler_id_) : std::nullopt;
}

QString PelorinPeerTransaction::missing_file() const {
  std::lock_guard lock(mutex_);
  return missing_file_ ? *missing_file_ : QString();
}

std::shared_ptr<PelorinUser> PelorinPeerTransaction::sender() const { return userWithId(sender_id_); }

std::shared_ptr<PelorinUser> PelorinPeerTransaction::recipient() const { return userWithId(recipient_id()); }

std::shared_ptr<PelorinUser> PelorinPeerTransaction::canceler() const {
  const auto id = canceler_id();
  return id ? userWithId(*id) : nullptr;
}

std::shared_ptr<PelorinUser> PelorinPeerTransaction::other_user() const {
  return userWithId(other_user_id());
}

uint32_t PelorinPeerTransaction::other_user_id() const {
  return senderIsSelf() ? recipient_id() : sender_id_;
}

bool PelorinPeerTransaction::senderIsSelf() const {
  const uint32_t self = selfId();
  return self != 0 && sender_id_ == self;
}

bool PelorinPeerTransaction::recipientIsSelf() const {
  const uint32_t self = selfId();
  return self != 0 && recipient_id() == self;
}

bool PelorinPeerTransaction::from_device() const { return from_device(Self::current()); }

bool PelorinPeerTransaction::from_device(const Self& self) const {
  return self.id != 0 && sender_id_ == self.id && !self.device_id.isEmpty() &&
         *sender_device_id_ == self.device_id;
}

bool PelorinPeerTransaction::to_device() const { return to_device(Self::current()); }

bool PelorinPeerTransaction::to_device(const Self& self) const {
  if (self.id == 0) return false;
  std::lock_guard lock(mutex_);
  return recipient_id_ == self.id && (recipient_device_->isEmpty() || *recipient_device_ == self.device_id);
}

bool PelorinPeerTransaction::receivable() const {
  return status() == PelorinTransactionStatusWaitingAccept && recipientIsSelf() && !from_device();
}

bool PelorinPeerTransaction::concerns_device() const { return receivable() || to_device() || from_device(); }

void PelorinPeerTransaction::locallyAccepted() {
  const QString* device = pelorin_internedText(selfDeviceId());
  std::lock_guard lock(mutex_);
  recipient_device_ = device;
}

void PelorinPeerTransaction::locallyRejected() { locallyAccepted(); }

void PelorinPeerTransaction::locallyCanceled() {
  const uint32_t self = selfId();
  std::lock_guard lock(mutex_);
  canceler_id_ = self;
  has_canceler_ = self != 0;
}

QString PelorinPeerTransaction::description() const {
  // The users' identifiers as reported: a description never asks the core.
  return QStringLiteral(
             "<PeerTransaction %1 (%2): status: %3 sender: %4 sender device: %5 recipient: %6 recipient "
             "device: %7 "
             "message: %8 %9archived>")
      .arg(meta_id(), QString::number(id_()), status_text(), QString::number(sender_id_), sender_device_id(),
           QString::number(recipient_id()), recipient_device(), message(),
           archived() ? QString() : QStringLiteral("un"));
}
