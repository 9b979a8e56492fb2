/*
 * Runs framework tests against the embedded core with time under the test's control. The start
 * call is made once per program, but each test ends by stopping the state and so works with a
 * fresh manager. Sign-in and flushing queue work on the manager, wait for the completion and then
 * run the main thread's posts, so their effects are visible on return.
 */
#include "StateFixture.h"

#include <platform/MainThread.h>

#include <QUuid>

#include <chrono>

#include <test_wait/WaitUntil.h>

using namespace std::chrono_literals;

namespace framework_test {

NotificationRecorder::NotificationRecorder(const QStringList& names) {
  for (const QString& name : names) {
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, [this, name](const platform::Notification& notification) {
          // The lock lets notifications arrive on another thread while the test reads; on_main
          // records which case it was.
          std::lock_guard lock(mutex_);
          entries_.push_back({name, platform::isMainThread(), notification});
        }));
  }
}

std::vector<NotificationRecorder::Entry> NotificationRecorder::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

QStringList NotificationRecorder::names() const {
  QStringList result;
  for (const auto& entry : entries()) result << entry.name;
  return result;
}

int NotificationRecorder::count(const QString& name) const { return static_cast<int>(names().count(name)); }

void NotificationRecorder::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void StateFixture::SetUp() {
  clock_ = std::make_shared<platform::ManualClock>();
  scoped_clock_ = std::make_unique<platform::ScopedClock>(clock_);
  // Guards the start call alone; the clock above is new for each test.
  static bool started = false;
  if (!started) {
    started = true;
    PelorinStateManager::startStateWithDownloadDir(sandbox() + QStringLiteral("/home/Downloads"));
  }
  ASSERT_NE(core(), nullptr);
}

void StateFixture::TearDown() {
  // Stopping comes before the posts are run, so that what it leaves behind is delivered here and
  // not in the next test. The clock is removed last.
  PelorinStateManager::stopState();
  test_wait::runPostedEvents();
  scoped_clock_.reset();
}

QString StateFixture::addUser(const QString& name, const QString& password) {
  const QString email = name + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128).left(8) +
                        QStringLiteral("@example.org");
  vorn::testing::NewUser user;
  user.fullname = name.toStdString();
  user.email = email.toStdString();
  user.password = password.toStdString();
  EXPECT_NE(vorn::testing::add_user(core(), user), 0u);
  return email;
}

int32_t StateFixture::login(const QString& email, const QString& password) {
  std::atomic<bool> done{false};
  int32_t status = 0;
  manager()->login(email, password, [&](const PelorinStateResult& result) {
    status = result.status();
    done = true;
  });
  EXPECT_TRUE(test_wait::waitUntil([&] { return done.load(); }, 20s, "the sign-in answers"));
  test_wait::runPostedEvents();
  return status;
}

void StateFixture::flushQueue() {
  std::atomic<bool> done{false};
  // An operation that does nothing serves as a marker: once it completes, what was queued before
  // it has run.
  manager()->_addOperation([](PelorinStateManager&, PelorinOperation&) { return 1; },
                           [&](const PelorinStateResult&) { done = true; });
  EXPECT_TRUE(test_wait::waitUntil([&] { return done.load(); }, 20s, "the queue drains"));
  test_wait::runPostedEvents();
}

void StateFixture::tick() {
  test_wait::runPostedEvents();
  // Advancing by one second makes the poll due, and the flush then queues its marker behind it.
  clock_->advance(std::chrono::seconds(1));
  flushQueue();
}

}  // namespace framework_test
