#pragma once

// Support of the model tests: recording notifications, and a signed-in session on the core's
// embedded service.

#include <platform/NotificationCenter.h>

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct vorn_State;

namespace model_test {

// Records the notifications of the given names, as their observers on the main thread see them.
class NotificationRecorder {
 public:
  struct Entry {
    QString name;
    const void* sender;
    QVariantMap user_info;
  };

  explicit NotificationRecorder(const QStringList& names);
  // Runs the main thread's pending posts, then returns what arrived so far and forgets it.
  std::vector<Entry> take();
  // The names of take(), in order.
  QStringList takeNames();

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<platform::NotificationObserver> observers_;
};

}  // namespace model_test

#include <platform/ManualClock.h>

#include <vorn/testing.h>

#include <gtest/gtest.h>

namespace model_test {

// A user of the embedded service: identifier and credentials.
struct Account {
  uint32_t id = 0;
  std::string email;
  std::string password;
  std::string fullname;
};

// A test with the framework signed in on the embedded service as a fresh user, under a manual
// clock. The core's callbacks are delivered by poll(), on the test's (main) thread; other
// devices and people are further core states driven through the core interface directly.
class SignedInTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The framework's core state.
  vorn_State* core() const;
  // A new user of the service (a contact of nobody yet).
  Account addUser(const std::string& fullname, bool ghost = false);
  // Another core state, with its own folders, signed in as the account (another device).
  vorn_State* deviceOf(const Account& account);
  // Signs the framework in; true on success, after the managers filled themselves.
  bool signIn(const Account& account);
  bool signOut();
  // Lets the core do its work and deliver its callbacks here, then runs the main thread's posts.
  void poll();
  // Waits until the calls the framework queued on its operation queue (pause, cancel, ...) have
  // reached the core. poll() drives the core from this thread, so a test that polls while such a
  // call is still queued races it: under load the transfer can end before the call arrives.
  bool waitForQueuedCalls();
  // Polls this core and the other states until done() holds; false after `rounds` rounds.
  bool pollUntil(const std::function<bool()>& done, const std::vector<vorn_State*>& others = {},
                 int rounds = 400);
  // A new file of `size` bytes in a folder of its own; its path.
  QString writeFile(const QString& name, qint64 size);

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::unique_ptr<platform::ScopedClock> scoped_clock;
  Account me;

 private:
  std::vector<vorn_State*> devices_;
};

// A signed-in test with one contact, "Pat Peer", who sends this user transfers.
class WithPeerTest : public SignedInTest {
 protected:
  void SetUp() override;
  // A report of a transfer from the peer to this user, as the core would raise it.
  surface::vorn::PeerTransaction incoming(uint32_t id, int32_t status, double mtime) const;

  Account peer;
};

}  // namespace model_test
