#pragma once

#include "FrameworkTestEnvironment.h"

#include <Vorn/PelorinStateManager.h>

#include <platform/ManualClock.h>
#include <platform/NotificationCenter.h>

#include <vorn/testing.h>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace framework_test {

// Records the notifications of a few names: their order, their objects and whether they reached
// their observer on the main thread.
class NotificationRecorder {
 public:
  struct Entry {
    QString name;
    bool on_main;
    platform::Notification notification;
  };

  explicit NotificationRecorder(const QStringList& names);
  std::vector<Entry> entries() const;
  QStringList names() const;
  int count(const QString& name) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<platform::NotificationObserver> observers_;
};

// Holds the queue inside a body until released.
class Gate {
 public:
  PelorinStateManager::OperationBody body(int32_t status = 1) {
    return [this, status](PelorinStateManager&, PelorinOperation&) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      return status;
    };
  }
  void waitEntered() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; }));
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// The framework started once per test program on the embedded core, a manual clock for every
// timed behaviour, and a fresh state manager for every test.
class StateFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static std::shared_ptr<PelorinStateManager> manager() { return PelorinStateManager::sharedInstance(); }
  static vorn_State* core() { return manager()->state(); }

  // A new user of the service, with a unique e-mail address built from `name`.
  QString addUser(const QString& name, const QString& password = QStringLiteral("secret-pass"));
  // Signs in on the queue and waits for the result.
  int32_t login(const QString& email, const QString& password = QStringLiteral("secret-pass"));
  // Waits until everything queued so far has run and delivered.
  void flushQueue();
  // Runs one poll tick of the manual clock and waits for the poll.
  void tick();

  std::shared_ptr<platform::ManualClock> clock_;
  std::unique_ptr<platform::ScopedClock> scoped_clock_;
};

}  // namespace framework_test
