#pragma once

// Shared pieces of the model sources: the wall clock, notification posting and the log
// components of the model classes.

#include <Vorn/PelorinTransaction.h>

#include "PelorinLog.h"

#include <platform/Clock.h>
#include <platform/NotificationCenter.h>

#include <QVariantMap>

#include <cstring>
#include <functional>
#include <memory>

inline constexpr const char kPeerTransactionManagerLog[] = "Vorn-Kit.PeerTransactionManager";
inline constexpr const char kLinkTransactionManagerLog[] = "Vorn-Kit.LinkTransactionManager";
inline constexpr const char kLinkTransactionLog[] = "Vorn-Kit.LinkTransaction";
inline constexpr const char kUserManagerLog[] = "Vorn-Kit.UserManager";
inline constexpr const char kDeviceManagerLog[] = "Vorn-Kit.DeviceManager";

// Seconds since 1970 on the process-wide clock. Read in UTC: every progress read stamps a sample
// with it, and the local time would look at the time-zone file each time.
inline double pelorin_nowSeconds() {
  return static_cast<double>(platform::clock()->currentDateTimeUtc().toMSecsSinceEpoch()) / 1000.0;
}

// Whether two texts are the same, nil and empty told apart.
inline bool pelorin_sameText(const QString& a, const QString& b) {
  if (a.isNull() != b.isNull() || a.size() != b.size()) return false;
  return a.constData() == b.constData() ||
         std::memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size()) * sizeof(QChar)) == 0;
}

// "id" and "status" of a transfer, as every transfer notification carries them.
inline QVariantMap pelorin_transactionUserInfo(uint64_t id, uint64_t status) {
  return QVariantMap{{QStringLiteral("id"), QVariant::fromValue<uint>(static_cast<uint>(id))},
                     {QStringLiteral("status"), QVariant::fromValue<uint>(static_cast<uint>(status))}};
}

// The same, made only when an observer receives the notification: the identifier and status are
// read now, the map is built at delivery.
inline platform::DeferredUserInfo pelorin_deferredTransactionUserInfo(const PelorinTransaction& transaction) {
  return platform::DeferredUserInfo{&pelorin_transactionUserInfo, transaction.id_(),
                                    static_cast<uint32_t>(transaction.status())};
}

// The name of one of the framework's notifications, looked up once.
template <const char* Name>
const platform::NotificationName& pelorin_notificationName() {
  static const platform::NotificationName name(Name);
  return name;
}

// Hands a notification to the main queue; observers run there, in posting order.
inline void pelorin_postOnMain(const char* name, std::shared_ptr<void> object, QVariantMap user_info = {}) {
  platform::NotificationCenter::defaultCenter().postOnMain(QString::fromLatin1(name), std::move(object),
                                                           std::move(user_info));
}

#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateResult.h>
#include <Vorn/PelorinThreadSafeDictionary.h>

// The map of a model manager: absent until the manager fills it, then replaced whole, so
// readers take the current one under a small lock and work on it without.
template <class Key, class Value>
class PelorinModelMap {
 public:
  using Map = PelorinThreadSafeDictionary<Key, std::shared_ptr<Value>>;

  // The current map; null, with the retirement report, once retired.
  typename Map::Pointer get() const {
    std::function<void()> report;
    {
      std::lock_guard lock(mutex_);
      if (!retired_report_) return map_;
      report = retired_report_;
    }
    report();
    return nullptr;
  }
  // Ignored, with the retirement report, once retired.
  void set(typename Map::Pointer map) {
    std::function<void()> report;
    {
      std::lock_guard lock(mutex_);
      if (!retired_report_) {
        map_ = std::move(map);
        return;
      }
      report = retired_report_;
    }
    report();
  }
  // Empties the map for good: its manager was replaced (the model was cleared at sign-out). Every
  // later use calls `report`, which says so in the log.
  void retire(std::function<void()> report) {
    typename Map::Pointer dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(map_);
    retired_report_ = std::move(report);
  }
  // Every stored value; empty while there is no map.
  QList<std::shared_ptr<Value>> values() const {
    auto map = get();
    return map ? map->allValues() : QList<std::shared_ptr<Value>>{};
  }
  std::shared_ptr<Value> value(const Key& key) const {
    auto map = get();
    return map ? map->objectForKey(key) : nullptr;
  }
  // Calls visit(value) for every stored value under the map's lock, without copying the list; a
  // visitor returning a bool ends the pass with false. What the visitor may do:
  // PelorinThreadSafeDictionary::forEachEntry (read the records; call other objects afterwards).
  template <class Visit>
  void forEachValue(Visit&& visit) const {
    auto map = get();
    if (!map) return;
    map->forEachEntry([&visit](const Key&, const std::shared_ptr<Value>& value) { return visit(value); });
  }
  // The first stored value, in the map's order, that the predicate accepts; null when none. The
  // predicate runs under the map's lock (as a visitor of forEachValue).
  template <class Predicate>
  std::shared_ptr<Value> firstWhere(Predicate predicate) const {
    std::shared_ptr<Value> found;
    forEachValue([&](const std::shared_ptr<Value>& value) {
      if (!predicate(*value)) return true;
      found = value;
      return false;
    });
    return found;
  }

 private:
  mutable std::mutex mutex_;
  typename Map::Pointer map_;
  std::function<void()> retired_report_;
};

// What a replaced manager logs whenever it is used: it holds nothing any more.
inline std::function<void()> pelorin_replacedManagerReport(const char* log_component,
                                                           const QString& description) {
  return [log_component, text = description.toStdString()] {
    VESK_WARN(log_component, "%s: used after it was replaced at sign-out; it holds nothing", text.c_str());
  };
}

// What ties a model manager to the notification centre: a weak reference to itself (the
// object of its notifications) and its observers of the model clear, which drops the shared
// instance, and of the connection reports.
template <class Manager>
struct PelorinModelLinks {
  std::weak_ptr<Manager> self;
  platform::NotificationObserver clear_observer;
  platform::NotificationObserver connection_observer;

  void attach(const std::shared_ptr<Manager>& manager) {
    self = manager;
    std::weak_ptr<Manager> weak = manager;
    auto& center = platform::NotificationCenter::defaultCenter();
    clear_observer = center.addObserver(QString::fromLatin1(PELORIN_CLEAR_MODEL_NOTIFICATION),
                                        [](const platform::Notification&) { Manager::clearModel(); });
    connection_observer = center.addObserver(
        QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE),
        [weak](const platform::Notification& notification) {
          auto status = static_cast<const PelorinConnectionStatus*>(notification.object.get());
          if (auto manager = weak.lock(); manager && status)
            manager->connectionStatusChanged(status->status());
        });
  }
  void post(const char* name, QVariantMap user_info = {}) const {
    pelorin_postOnMain(name, self.lock(), std::move(user_info));
  }
  void post(const platform::NotificationName& name, platform::DeferredUserInfo user_info = {}) const {
    platform::NotificationCenter::defaultCenter().postOnMain(name, self.lock(), user_info);
  }

  // The completion of an action on a transfer that the core runs later: when the core refuses it,
  // the refusal is logged, `undo` (if any) puts back what the action changed ahead of the core, and
  // `name` announces it with the action and the core's status, so that the user hears of it.
  std::function<void(const PelorinStateResult&)> actionOutcome(
      const char* log_component, const char* name, const char* action,
      std::shared_ptr<PelorinTransaction> transaction, std::function<void()> undo = {}) const {
    return [weak = self, log_component, name, action, transaction = std::move(transaction),
            undo = std::move(undo)](const PelorinStateResult& result) {
      auto manager = weak.lock();
      if (result.success() || !manager) return;
      VESK_WARN(log_component, "%s: the core refused to %s %s: %d", manager->description().toStdString(),
                action, transaction->description().toStdString(), result.status());
      if (undo) undo();
      QVariantMap info =
          pelorin_transactionUserInfo(transaction->id_(), static_cast<uint32_t>(transaction->status()));
      info.insert(QString::fromLatin1(PelorinTransactionActionKeys::kAction), QString::fromLatin1(action));
      info.insert(QString::fromLatin1(PelorinTransactionActionKeys::kResult), result.status());
      pelorin_postOnMain(name, manager, std::move(info));
    };
  }
};
