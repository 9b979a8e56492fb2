#include "EndToEndSession.h"

#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateWrapper.h>

#include <platform/MainThread.h>

#include <test_wait/WaitUntil.h>
#include <QCoreApplication>
#include <QDir>

#include <cstdlib>

namespace e2e {

QString Event::line() const { return QStringLiteral("%1 %2 %3").arg(name).arg(id).arg(status); }

Event Event::fromLine(const QString& line) {
  const QStringList parts = line.split(QLatin1Char(' '));
  Event event;
  event.name = parts.value(0);
  event.id = parts.value(1).toLongLong();
  event.status = parts.value(2).toLongLong();
  return event;
}

QString Session::storedDeviceName() {
  const auto devices = manager()->devices();
  if (!devices) return {};
  for (const auto& device : *devices) {
    if (device->is_self()) return device->meta_name();
  }
  return {};
}

QStringList notificationNames() {
  QStringList names;
  for (const char* name :
       {PELORIN_WILL_LOGOUT_NOTIFICATION, PELORIN_CLEAR_MODEL_NOTIFICATION, PELORIN_CONNECTION_STATUS_CHANGE,
        PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION,
        PELORIN_PEER_TRANSACTION_ACCEPTED_NOTIFICATION, PELORIN_PEER_TRANSACTION_CREATED_NOTIFICATION,
        PELORIN_NEW_LINK_TRANSACTION_NOTIFICATION, PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION,
        PELORIN_LINK_TRANSACTION_DATA_NOTIFICATION, PELORIN_LINK_TRANSACTION_CREATED_NOTIFICATION,
        PELORIN_NEW_USER_NOTIFICATION, PELORIN_USER_AVATAR_NOTIFICATION}) {
    names << QString::fromLatin1(name);
  }
  return names;
}

Session::Session(const QString& root, const QString& service) : root_(root) {
  for (const char* sub : {"home", "cache", "data", "config", "Downloads"}) {
    QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
  }
  setenv("HOME", qPrintable(root + "/home"), 1);
  setenv("XDG_CACHE_HOME", qPrintable(root + "/cache"), 1);
  setenv("XDG_DATA_HOME", qPrintable(root + "/data"), 1);
  setenv("XDG_CONFIG_HOME", qPrintable(root + "/config"), 1);
  setenv("PELORIN_SERVICE_DIR", qPrintable(service), 1);

  clock_ = std::make_shared<platform::ManualClock>();
  scoped_clock_ = std::make_unique<platform::ScopedClock>(clock_);
  for (const QString& name : notificationNames()) {
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, [this, name](const platform::Notification& notification) {
          Event event;
          event.name = name;
          const QVariantMap& info = notification.userInfo;
          if (info.contains(QStringLiteral("id"))) event.id = info.value(QStringLiteral("id")).toLongLong();
          if (info.contains(QStringLiteral("status")))
            event.status = info.value(QStringLiteral("status")).toLongLong();
          {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
          }
          if (on_event && platform::isMainThread()) on_event(event);
        }));
  }
  PelorinStateManager::startStateWithDownloadDir(downloads());
  ticker_.setInterval(2);
  QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
  ticker_.start();
}

Session::~Session() {
  ticker_.stop();
  observers_.clear();
  PelorinStateManager::stopState();
  QCoreApplication::processEvents();
  // As the program's quit: the core state goes while the libraries it uses are still up. A session
  // left signed in (a test that stopped half way) otherwise kept its push connection's thread
  // reconnecting into a TLS library already cleaned up at exit.
  PelorinStateWrapper::release();
  scoped_clock_.reset();
}

// One second of the session's clock, once the poll of the previous second has run: the poll timer
// queues a poll, and a marker behind it says when the queue has caught up. A sign-out cancels the
// marker with everything else queued, so a marker that has not run for a while counts as run.
void Session::tick() {
  if (poll_pending_->load() && since_tick_.elapsed() < 200) return;
  poll_pending_->store(true);
  since_tick_.restart();
  clock_->advance(std::chrono::seconds(1));
  manager()->_addOperation([pending = poll_pending_](PelorinStateManager&, PelorinOperation&) {
    pending->store(false);
    return 1;
  });
}

int32_t Session::waitForResult(const std::function<void(PelorinStateManager::CompletionBlock)>& start) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto status = std::make_shared<std::atomic<int32_t>>(0);
  start([done, status](const PelorinStateResult& result) {
    status->store(result.status());
    done->store(true);
  });
  if (!test_wait::waitUntil([&] { return done->load(); }, std::chrono::seconds(60), "the call answers"))
    return 0;
  return status->load();
}

int32_t Session::registerAccount(const QString& fullname, const QString& email, const QString& password) {
  return waitForResult([&](PelorinStateManager::CompletionBlock block) {
    manager()->registerFullname(fullname, email, password, std::move(block));
  });
}

int32_t Session::login(const QString& email, const QString& password) {
  return waitForResult([&](PelorinStateManager::CompletionBlock block) {
    manager()->login(email, password, std::move(block));
  });
}

int32_t Session::logout() {
  return waitForResult([&](PelorinStateManager::CompletionBlock block) {
    manager()->logoutWithCompletionBlock(std::move(block));
  });
}

std::vector<Event> Session::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace e2e
