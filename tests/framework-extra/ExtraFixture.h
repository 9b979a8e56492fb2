#pragma once

#include <Vorn/PelorinStateManager.h>

#include <platform/ManualClock.h>
#include <platform/NotificationCenter.h>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace extra_test {

// The temporary folder holding the test program's home, caches and the core's service folder.
QString sandbox();
// Turns the main event loop until done() holds (real time, only for hand-overs between threads).
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
void drainMain();
// Rows of a query on the service's database, every column as text.
std::vector<std::vector<std::string>> serviceRows(const std::string& sql);

// Records notifications of the given names with their user information.
class NotificationLog {
 public:
  explicit NotificationLog(const QStringList& names);
  struct Entry {
    QString name;
    QVariantMap user_info;
  };
  std::vector<Entry> entries() const;
  int count(const QString& name) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<platform::NotificationObserver> observers_;
};

struct TestUser {
  QString email;
  QString password;
  uint32_t id = 0;
};

// The framework started once per program on the core stand-in, with a manual clock; each test
// begins signed out.
class ExtraFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static std::shared_ptr<PelorinStateManager> manager() { return PelorinStateManager::sharedInstance(); }
  static vorn_State* core() { return manager()->state(); }

  TestUser addUser(const QString& fullname);
  int32_t login(const TestUser& user);
  void logout();
  // Waits until everything queued so far has run and its deliveries reached the main thread.
  void flushQueue();
  // Polls the core once on the queue (its callbacks fire there) and waits for the deliveries.
  void pollCore();

  std::shared_ptr<platform::ManualClock> clock_;
  std::unique_ptr<platform::ScopedClock> scoped_clock_;
};

// The result of a queued call with a selector, caught on the main thread.
struct Delivery {
  bool done = false;
  int32_t status = 0;
  PelorinStateData data;
  PelorinResultHandler handler();
  // Waits for the delivery; false on time-out.
  bool wait();
};

}  // namespace extra_test
