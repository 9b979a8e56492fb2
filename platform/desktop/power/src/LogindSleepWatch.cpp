/*
 * Passes the login manager's PrepareForSleep signal on to one handler. subscribe replaces an
 * earlier subscription and unsubscribe, which the destructor also runs, ends it; subscribed_
 * records whether the D-Bus connection is in place.
 */
#include "platform/desktop/LogindSleepWatch.h"

#include "Logind.h"

#include <QDBusError>

namespace platform {

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");

}  // namespace

LogindSleepWatch::LogindSleepWatch(QDBusConnection system_bus) : bus_(std::move(system_bus)) {}

LogindSleepWatch::~LogindSleepWatch() { unsubscribe(); }

bool LogindSleepWatch::subscribe(std::function<void(bool sleeping)> handler, QString* error) {
  // Comes first so that a second subscribe does not connect the slot twice. If the new attempt
  // then fails, the earlier handler is gone as well.
  unsubscribe();
  if (!bus_.isConnected()) {
    if (error) *error = QStringLiteral("no system bus: %1").arg(bus_.lastError().message());
    return false;
  }
  // With the service named, only the owner of the login manager's name is heard.
  if (!bus_.connect(login1::kService, login1::kPath, kInterface, kSignal, this,
                    SLOT(onPrepareForSleep(bool)))) {
    if (error) *error = QStringLiteral("cannot subscribe: %1").arg(bus_.lastError().message());
    return false;
  }
  handler_ = std::move(handler);
  subscribed_ = true;
  return true;
}

void LogindSleepWatch::unsubscribe() {
  if (!subscribed_) return;
  // The arguments must equal those given to connect, or the connection is not found and stays.
  bus_.disconnect(login1::kService, login1::kPath, kInterface, kSignal, this, SLOT(onPrepareForSleep(bool)));
  subscribed_ = false;
  handler_ = {};
}

void LogindSleepWatch::onPrepareForSleep(bool sleeping) {
  if (handler_) handler_(sleeping);
}

}  // namespace platform
