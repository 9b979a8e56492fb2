/*
 * Tracks the power daemon's OnBattery property and calls the handler when the value changes. The
 * value comes from an asynchronous Get, sent at construction, when the daemon's name gets a new
 * owner and when the property is invalidated, or straight from a change signal. Each path ends in
 * set, and generation_ keeps an older answer from overwriting newer news.
 */
#include "platform/desktop/UPowerPowerSource.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kOnBattery = QStringLiteral("OnBattery");

}  // namespace

UPowerPowerSource::UPowerPowerSource(QDBusConnection system_bus) : bus_(std::move(system_bus)) {
  // Only the daemon's own signals: QtDBus matches them against the name's current owner.
  bus_.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
               SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
  watcher_ = new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& owner) {
            if (owner.isEmpty()) {
              // Discards a Get still in flight, whose late answer could otherwise undo the false
              // set here.
              ++generation_;
              set(false);
            } else {
              read();
            }
          });
  // Follows the signal connection, so a change that comes after the daemon answers is not missed.
  // Until the answer arrives, onBattery() is false.
  read();
}

UPowerPowerSource::~UPowerPowerSource() = default;

void UPowerPowerSource::read() {
  auto get = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
  get << kService << kOnBattery;
  const unsigned generation = ++generation_;
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (generation != generation_) {
      return;  // a newer read or a change signal came meanwhile
    }
    QDBusPendingReply<QDBusVariant> reply = *w;
    set(!reply.isError() && reply.value().variant().toBool());
  });
}

void UPowerPowerSource::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                            const QStringList& invalidated) {
  if (interface != kService) {
    return;
  }
  if (changed.contains(kOnBattery)) {
    // The signal outdates a reading still in flight: with read 3 pending, the counter goes to 4
    // and the answer to 3 is ignored.
    ++generation_;
    set(changed.value(kOnBattery).toBool());
  } else if (invalidated.contains(kOnBattery)) {
    read();
  }
}

void UPowerPowerSource::set(bool on_battery) {
  if (on_battery == on_battery_) {
    return;
  }
  // Stored before the handler runs, so a handler that asks onBattery() gets the new value.
  on_battery_ = on_battery;
  if (handler_) {
    handler_();
  }
}

}  // namespace platform
