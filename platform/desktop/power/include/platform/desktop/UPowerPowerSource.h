#pragma once

#include "platform/desktop/PowerSource.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class QDBusServiceWatcher;

namespace platform {

// The power source as the power daemon (org.freedesktop.UPower, system bus) reports it: its
// OnBattery property, read when the daemon appears and followed through its PropertiesChanged
// signal, so nobody polls. Without the daemon the machine counts as on mains power. Main thread.
class UPowerPowerSource : public QObject, public PowerSource {
  Q_OBJECT
 public:
  explicit UPowerPowerSource(QDBusConnection system_bus = QDBusConnection::systemBus());
  ~UPowerPowerSource() override;

  bool onBattery() const override { return on_battery_; }
  void setChangeHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

 private slots:
  void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);

 private:
  void read();
  void set(bool on_battery);

  QDBusConnection bus_;
  QDBusServiceWatcher* watcher_ = nullptr;
  std::function<void()> handler_;
  bool on_battery_ = false;
  unsigned generation_ = 0;
};

}  // namespace platform
