#pragma once

#include "platform/desktop/SleepWatch.h"

#include <QDBusConnection>
#include <QObject>

namespace platform {

// The login manager's PrepareForSleep signal (org.freedesktop.login1.Manager on the system bus),
// heard only from the name's owner. Subscribing fails when the system bus cannot be reached.
// Main thread.
class LogindSleepWatch : public QObject, public SleepWatch {
  Q_OBJECT
 public:
  explicit LogindSleepWatch(QDBusConnection system_bus = QDBusConnection::systemBus());
  ~LogindSleepWatch() override;

  bool subscribe(std::function<void(bool sleeping)> handler, QString* error = nullptr) override;
  void unsubscribe() override;

 private slots:
  void onPrepareForSleep(bool sleeping);

 private:
  QDBusConnection bus_;
  std::function<void(bool)> handler_;
  bool subscribed_ = false;
};

}  // namespace platform
