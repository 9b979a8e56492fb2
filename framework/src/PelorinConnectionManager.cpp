/*
 * Tracks two separate things, the login connection and the network route, and announces their
 * changes on the main thread. Login reports come in through setConnectedStatus, which stores them
 * under report_mutex_; route changes arrive as reachability notifications and go through
 * setNetworkStatus, which tells the state manager before posting. A notification to clear the
 * model resets the login side only. Instances have to come from create(), because observing needs
 * a shared_ptr owner to exist already.
 */
#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinReachability.h>
#include <Vorn/PelorinStateManager.h>

#include "PelorinLog.h"

#include <platform/NotificationCenter.h>
#include "PelorinInstanceSlot.h"

#include <platform/ResettableSingleton.h>

// Holds the two notification registrations as long as the manager lives; they are filled by
// observe(), after construction.
struct PelorinConnectionManager::Observers {
  platform::NotificationObserver reachability;
  platform::NotificationObserver clear_model;
};

template <>
platform::ResettableSingleton<PelorinConnectionManager>& pelorinInstanceSlot<PelorinConnectionManager>() {
  static platform::ResettableSingleton<PelorinConnectionManager> instance([] {
    return PelorinConnectionManager::create(PelorinReachability::reachabilityForInternetConnection());
  });
  return instance;
}

std::shared_ptr<PelorinConnectionManager> PelorinConnectionManager::sharedInstance() {
  return pelorinInstanceSlot<PelorinConnectionManager>().instance();
}

std::shared_ptr<PelorinConnectionManager> PelorinConnectionManager::create(
    std::shared_ptr<PelorinReachability> reachability) {
  // Two steps, because weak_from_this() is still empty inside the constructor: observing from
  // there would give callbacks that never find the manager.
  std::shared_ptr<PelorinConnectionManager> manager(new PelorinConnectionManager(std::move(reachability)));
  manager->observe();
  return manager;
}

PelorinConnectionManager::PelorinConnectionManager(std::shared_ptr<PelorinReachability> reachability)
    : reachability_(std::move(reachability)), observers_(std::make_unique<Observers>()) {}

PelorinConnectionManager::~PelorinConnectionManager() {
  if (reachability_) reachability_->stopNotifier();
}

void PelorinConnectionManager::observe() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The callbacks hold only a weak pointer, so that a registration doesn't keep the manager alive;
  // one that runs after its end does nothing.
  std::weak_ptr<PelorinConnectionManager> weak = weak_from_this();
  observers_->reachability = center.addObserver(QString::fromLatin1(kReachabilityChangedNotification),
                                                [weak](const platform::Notification&) {
                                                  if (auto self = weak.lock()) self->reachabilityChanged();
                                                });
  observers_->clear_model = center.addObserver(QString::fromLatin1(PELORIN_CLEAR_MODEL_NOTIFICATION),
                                               [weak](const platform::Notification&) {
                                                 if (auto self = weak.lock()) self->clearModel();
                                               });
  // The first status is only taken, neither sent to the core nor announced. Where the system's
  // network information loads later (the program loads it once its icon shows), the route counts
  // as up until then, and the first status is taken again, as silently, once it is in.
  network_status_.store(networkStatusFromApple(reachability_->currentReachabilityStatus()));
  reachability_->whenLoaded([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->network_status_.store(networkStatusFromApple(self->reachability_->currentReachabilityStatus()));
    // The notifier starts only after the status has been taken again, so later changes are
    // measured against the loaded value.
    self->reachability_->startNotifier();
  });
}

QString PelorinConnectionManager::description() const {
  return pelorin_description("PelorinConnectionManager", this);
}

// Posts only when the pair of flags changes: a report with the same flags and another last_error
// is dropped, error text included. was_logged_in_ is set by the first connected report and stays
// set through disconnects until clearModel().
void PelorinConnectionManager::setConnectedStatus(bool connected, bool still_trying,
                                                  const QString& last_error) {
  std::lock_guard lock(report_mutex_);
  if (connected && !was_logged_in_.load()) was_logged_in_.store(true);
  if (connected == connected_.load() && still_trying == still_trying_.load()) return;
  connected_.store(connected);
  still_trying_.store(still_trying);
  auto status = PelorinConnectionStatus::connectionStatus(connected, still_trying, last_error);
  // Neither connected nor trying again is what the log calls kicked out; observers get the same
  // notification as for other changes and tell it by the two flags.
  if (!connected && !still_trying) {
    VESK_INFO(kConnectionManagerLog, "%s: sending kicked out notification", pelorin_text(description()));
  }
  // Queued under the lock, so that observers see the reports in the order they were stored.
  platform::NotificationCenter::defaultCenter().postOnMain(
      QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE),
      std::const_pointer_cast<PelorinConnectionStatus>(status));
}

void PelorinConnectionManager::reachabilityChanged() {
  setNetworkStatus(networkStatusFromApple(reachability_->currentReachabilityStatus()));
}

void PelorinConnectionManager::setNetworkStatus(PelorinNetworkStatus status) {
  // The exchange stores the new status and returns the old one in a single step, so of two threads
  // bringing the same change only one passes it on.
  if (network_status_.exchange(status) == status) return;
  PelorinStateManager::sharedInstance()->setNetworkConnectionStatus(status);
  platform::NotificationCenter::defaultCenter().postOnMain(
      QString::fromLatin1(PELORIN_CONNECTION_TYPE_CHANGE), shared_from_this(),
      QVariantMap{{QStringLiteral("connection_type"), QVariant::fromValue<qulonglong>(status)}});
}

PelorinNetworkStatus PelorinConnectionManager::networkStatusFromApple(int64_t reachability_status) {
  // Only the value 1 counts as a route; any other number, known or not, becomes NotReachable.
  return reachability_status == 1 ? ReachableViaLAN : NotReachable;
}

QString PelorinConnectionManager::statusString(uint64_t status) {
  switch (status) {
    case NotReachable:
      return QStringLiteral("NotReachable");
    case ReachableViaLAN:
      return QStringLiteral("ReachableViaLAN");
    default:
      return QStringLiteral("Unknown");
  }
}

// Resets silently, without a notification. As the stored pair is then false and false, a following
// report of disconnected and not trying counts as unchanged and isn't posted. The lock keeps the
// reset from landing in the middle of a report.
void PelorinConnectionManager::clearModel() {
  std::lock_guard lock(report_mutex_);
  was_logged_in_.store(false);
  connected_.store(false);
  still_trying_.store(false);
}
