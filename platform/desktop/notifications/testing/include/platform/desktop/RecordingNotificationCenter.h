#pragma once

#include "platform/desktop/DesktopNotificationCenter.h"

#include <QMap>

namespace platform {

// A notification centre for unit tests: keeps every delivery and removal, shows nothing, and
// lets the test activate a notice as the user would.
class RecordingNotificationCenter : public DesktopNotificationCenter {
 public:
  struct Delivery {
    uint32_t id;
    uint32_t replaces;
    DesktopNotification notification;
  };

  uint32_t deliver(const DesktopNotification& notification, uint32_t replaces = 0) override {
    const uint32_t id = ++next_id_;
    deliveries.append({id, replaces, notification});
    if (replaces != 0) {
      shown_.remove(replaces);
    }
    shown_.insert(id, notification.user_info);
    return id;
  }
  void remove(uint32_t id) override {
    if (shown_.remove(id) != 0) {
      removals.append(id);
    }
  }
  void removeAll() override {
    for (uint32_t id : shown_.keys()) {
      remove(id);
    }
  }
  QList<QPair<uint32_t, QVariantMap>> delivered() const override {
    QList<QPair<uint32_t, QVariantMap>> out;
    for (auto it = shown_.begin(); it != shown_.end(); ++it) {
      out.append({it.key(), it.value()});
    }
    return out;
  }
  void setActivationHandler(ActivationHandler handler) override { handler_ = std::move(handler); }

  // The user activates a shown notice: it leaves the centre, then the handler hears of it.
  void activate(uint32_t id, const QString& action = QString::fromLatin1(kDefaultAction)) {
    const QVariantMap info = shown_.take(id);
    if (handler_) {
      handler_(NotificationActivation{id, action, info});
    }
  }
  // A notice with any user information, as a server would hand back one of an earlier run.
  void activateForeign(const QVariantMap& info, const QString& action = QString::fromLatin1(kDefaultAction)) {
    if (handler_) {
      handler_(NotificationActivation{0, action, info});
    }
  }
  bool isShown(uint32_t id) const { return shown_.contains(id); }
  const DesktopNotification& last() const { return deliveries.last().notification; }

  QList<Delivery> deliveries;
  QList<uint32_t> removals;

 private:
  QMap<uint32_t, QVariantMap> shown_;
  ActivationHandler handler_;
  uint32_t next_id_ = 0;
};

}  // namespace platform
