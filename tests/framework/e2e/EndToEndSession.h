#pragma once

#include <Vorn/PelorinStateManager.h>

#include <platform/ManualClock.h>
#include <platform/NotificationCenter.h>

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// One account's side of the end-to-end run, used by the test program (the first account) and by
// the peer program it starts (the second): the framework started on the shared service folder with
// a home of its own, a manual clock that the session advances one second at a time whenever the
// previous poll has run, and a record of every notification the framework posts.
namespace e2e {

// A notification as the framework delivered it: its name and the "id" and "status" it carried
// (-1 when absent).
struct Event {
  QString name;
  int64_t id = -1;
  int64_t status = -1;
  QString line() const;
  static Event fromLine(const QString& line);
};

// Every notification name the framework posts.
QStringList notificationNames();

class Session {
 public:
  // Makes the folders under `root`, points the home and cache folders there and the core's service
  // folder at `service`, and starts the framework with `root`/Downloads. Main thread, once.
  Session(const QString& root, const QString& service);
  ~Session();

  static std::shared_ptr<PelorinStateManager> manager() { return PelorinStateManager::sharedInstance(); }
  QString downloads() const { return root_ + QStringLiteral("/Downloads"); }

  int32_t registerAccount(const QString& fullname, const QString& email, const QString& password);
  int32_t login(const QString& email, const QString& password);
  int32_t logout();
  // The name the service keeps for this device ("" when it lists none).
  static QString storedDeviceName();

  std::vector<Event> events() const;
  // Called on the main thread for every notification as it arrives.
  std::function<void(const Event&)> on_event;

 private:
  int32_t waitForResult(const std::function<void(PelorinStateManager::CompletionBlock)>& start);
  void tick();

  QString root_;
  std::shared_ptr<platform::ManualClock> clock_;
  std::unique_ptr<platform::ScopedClock> scoped_clock_;
  std::shared_ptr<std::atomic<bool>> poll_pending_ = std::make_shared<std::atomic<bool>>(false);
  QTimer ticker_;
  QElapsedTimer since_tick_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<platform::NotificationObserver> observers_;
};

}  // namespace e2e
