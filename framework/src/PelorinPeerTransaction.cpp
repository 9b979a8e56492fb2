#include <Vorn/PelorinPeerTransaction.h>

#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include "PelorinModelSupport.h"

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
                                    init.sender_device, init.status_info}),
      sender_id_(init.sender),
      directory_(init.directory),
      files_(init.files),
      recipient_id_(init.recipient),
      recipient_device_(init.recipient_device) {
  if (init.status == PelorinTransactionStatusCanceled) {
    if (auto canceler = PelorinUserManager::sharedInstance()->localUserWithMetaId(init.canceler)) {
      canceler_id_ = canceler->id_();
    }
  }
}

void PelorinPeerTransaction::updateWithTransaction(const PelorinPeerTransaction& newer) {
  if (&newer == this) return;
  // The predicates ask the user and state managers: evaluated before taking any lock.
  const bool unread = newer.to_device() || newer.from_device();
  BaseFields base;
  uint32_t recipient_id;
  QString recipient_device;
  std::optional<uint32_t> canceler_id;
  {
    std::lock_guard lock(newer.mutex_);
    base = newer.baseFieldsLocked();
    recipient_id = newer.recipient_id_;
    recipient_device = newer.recipient_device_;
    canceler_id = newer.canceler_id_;
  }
  std::lock_guard lock(mutex_);
  applyNewerLocked(base);
  // The identifiers are taken as reported, so a peer the user manager cannot resolve at
  // this moment is not lost.
  recipient_id_ = recipient_id;
  recipient_device_ = recipient_device;
  if (base.status == PelorinTransactionStatusCanceled) canceler_id_ = canceler_id;
  unread_ = unread;
}

bool PelorinPeerTransaction::unread() const { return locked(unread_); }

void PelorinPeerTransaction::setUnread(bool unread) {
  std::lock_guard lock(mutex_);
  unread_ = unread;
}

QString PelorinPeerTransaction::recipient_device() const { return locked(recipient_device_); }

uint32_t PelorinPeerTransaction::recipient_id() const { return locked(recipient_id_); }

std::optional<uint32_t> PelorinPeerTransaction::canceler_id() const { return locked(canceler_id_); }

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

bool PelorinPeerTransaction::from_device() const {
  return PelorinTransaction::from_device() && senderIsSelf();
}

bool PelorinPeerTransaction::to_device() const {
  if (!recipientIsSelf()) return false;
  const QString device = recipient_device();
  return device.isEmpty() || device == selfDeviceId();
}

bool PelorinPeerTransaction::receivable() const {
  return status() == PelorinTransactionStatusWaitingAccept && recipientIsSelf() && !from_device();
}

bool PelorinPeerTransaction::concerns_device() const { return receivable() || to_device() || from_device(); }

void PelorinPeerTransaction::locallyAccepted() {
  const QString device = selfDeviceId();
  std::lock_guard lock(mutex_);
  recipient_device_ = device;
}

void PelorinPeerTransaction::locallyRejected() { locallyAccepted(); }

void PelorinPeerTransaction::locallyCanceled() {
  const uint32_t self = selfId();
  std::lock_guard lock(mutex_);
  canceler_id_ = self != 0 ? std::optional<uint32_t>(self) : std::nullopt;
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
