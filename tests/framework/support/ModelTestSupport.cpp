/*
 * Gives model tests a signed-in framework session, further devices and a record of notifications.
 * The framework state starts once per program and stops after the last test, while each test gets
 * its own account and manual clock. Work moves when a test polls: the core's callbacks run on the
 * test thread, and the posts they leave are run right after. Calls made through the manager go
 * through its queue instead, so a test waits for them before it polls.
 */
#include "ModelTestSupport.h"

#include <QCoreApplication>

using namespace std::chrono_literals;

namespace model_test {

NotificationRecorder::NotificationRecorder(const QStringList& names) {
  // Announcements still queued by earlier work are not this recorder's.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  auto& center = platform::NotificationCenter::defaultCenter();
  for (const QString& name : names) {
    observers_.push_back(center.addObserver(name, [this](const platform::Notification& notification) {
      std::lock_guard lock(mutex_);
      entries_.push_back({notification.name, notification.sender(), notification.userInfo});
    }));
  }
}

std::vector<NotificationRecorder::Entry> NotificationRecorder::take() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  std::lock_guard lock(mutex_);
  // Swaps in an empty list under the lock, so an entry is returned by one take() and the next call
  // sees just what arrived since.
  return std::exchange(entries_, {});
}

QStringList NotificationRecorder::takeNames() {
  QStringList names;
  for (const auto& entry : take()) names.append(entry.name);
  return names;
}

}  // namespace model_test

#include <Vorn/PelorinStateManager.h>

#include "FrameworkTestEnvironment.h"

#include <QDir>
#include <QFile>

#include <atomic>

#include <test_wait/WaitUntil.h>

namespace model_test {
namespace {

// One counter serves folders and accounts alike, so numbers are unique within the program but not
// consecutive per kind: after user0 the next folder may be device-1.
std::atomic<int> g_serial{0};

// Stops the framework's state after the last test, so its queue's thread ends (and with it what
// the core's libraries keep per thread) before the program exits.
class StopStateEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { PelorinStateManager::stopState(); }
};

[[maybe_unused]] ::testing::Environment* const g_stop_state =
    ::testing::AddGlobalTestEnvironment(new StopStateEnvironment);

QString freshFolder(const QString& kind) {
  const QString path =
      framework_test::sandbox() + QStringLiteral("/%1-%2").arg(kind).arg(g_serial.fetch_add(1));
  QDir().mkpath(path);
  return path;
}

// Waits for a queued operation's result, delivered on the main queue.
bool runOperation(const std::function<void(PelorinStateManager::CompletionBlock)>& start) {
  // Holds 0 while pending, 1 for success and 2 for failure. It is shared with the callback, so an
  // answer that comes after the time-out still writes to live memory.
  auto done = std::make_shared<std::atomic<int>>(0);
  start([done](const PelorinStateResult& result) { done->store(result.success() ? 1 : 2); });
  return test_wait::waitUntil([&] { return done->load() != 0; }, 20s, "the operation answers") &&
         done->load() == 1;
}

}  // namespace

void SignedInTest::SetUp() {
  // The manual clock is installed before the state starts, so start-up already runs under it.
  scoped_clock = std::make_unique<platform::ScopedClock>(clock);
  // The initializer of a function-local static runs once, so later tests reuse the running state
  // and just sign in a new user.
  static bool started = [] {
    PelorinStateManager::startStateWithDownloadDir(framework_test::sandbox() +
                                                   QStringLiteral("/home/Downloads"));
    return true;
  }();
  (void)started;
  me = addUser("Test User");
  ASSERT_NE(me.id, 0u);
  ASSERT_TRUE(signIn(me));
}

void SignedInTest::TearDown() {
  // Sign-out comes first, while the other devices and the manual clock still exist. The remaining
  // posts run before the clock is taken away.
  signOut();
  for (vorn_State* device : devices_) vorn_free(device);
  devices_.clear();
  test_wait::runPostedEvents();
  scoped_clock.reset();
}

vorn_State* SignedInTest::core() const { return PelorinStateManager::sharedInstance()->state(); }

Account SignedInTest::addUser(const std::string& fullname, bool ghost) {
  const int serial = g_serial.fetch_add(1);
  Account account;
  account.fullname = fullname;
  account.email = "user" + std::to_string(serial) + "@example.org";
  account.password = "secret-" + std::to_string(serial);
  vorn::testing::NewUser user;
  user.fullname = fullname;
  user.email = account.email;
  user.password = account.password;
  user.handle = "handle" + std::to_string(serial);
  user.ghost = ghost;
  account.id = vorn::testing::add_user(core(), user);
  return account;
}

vorn_State* SignedInTest::deviceOf(const Account& account) {
  const std::string folder = freshFolder(QStringLiteral("device")).toStdString();
  vorn_State* state = vorn_new(false, folder + "/Downloads", folder, folder, true, 524288000);
  // Recorded before the sign-in is checked, so TearDown frees the state even if that check fails.
  // Callers must not free it themselves.
  devices_.push_back(state);
  EXPECT_EQ(vorn_login(state, account.email, account.password, std::nullopt, std::nullopt,
                       std::string("Pixel"), std::string("phone"), std::nullopt),
            1);
  return state;
}

bool SignedInTest::signIn(const Account& account) {
  auto manager = PelorinStateManager::sharedInstance();
  const bool ok = runOperation([&](PelorinStateManager::CompletionBlock done) {
    manager->login(QString::fromStdString(account.email), QString::fromStdString(account.password),
                   std::move(done));
  });
  // The sign-in result can arrive before the posts it caused have run; running them here lets the
  // managers fill themselves before the test goes on.
  test_wait::runPostedEvents();
  return ok;
}

bool SignedInTest::signOut() {
  auto manager = PelorinStateManager::sharedInstance();
  return runOperation([&](PelorinStateManager::CompletionBlock done) {
    manager->logoutWithCompletionBlock(std::move(done));
  });
}

// Checks before each round and once more after the last, so two rounds mean three checks and zero
// rounds still give one. The other states are polled before this core, which lets it pick up in
// the same round what they have just sent.
bool SignedInTest::pollUntil(const std::function<bool()>& done, const std::vector<vorn_State*>& others,
                             int rounds) {
  for (int round = 0; round < rounds; ++round) {
    if (done()) return true;
    for (vorn_State* other : others) vorn_poll(other);
    poll();
  }
  return done();
}

QString SignedInTest::writeFile(const QString& name, qint64 size) {
  const QString path = freshFolder(QStringLiteral("files")) + QLatin1Char('/') + name;
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  // The content is the letter p repeated, and size 0 gives an empty file. QFile flushes and closes
  // when it goes out of scope, so the data is written before the caller uses the path.
  file.write(QByteArray(size, 'p'));
  return path;
}

bool SignedInTest::waitForQueuedCalls() {
  // A bound for a hung queue only; nothing here waits for time to pass.
  return PelorinStateManager::sharedInstance()->queue()->waitUntilAllOperationsAreFinished(
      std::chrono::minutes(1));
}

void SignedInTest::poll() {
  vorn_poll(core());
  test_wait::runPostedEvents();
}

void WithPeerTest::SetUp() {
  SignedInTest::SetUp();
  peer = addUser("Pat Peer");
  vorn::testing::add_contact(core(), me.id, peer.id);
  // The contact is added directly in the service, so a poll is needed for the framework to learn
  // of it before the test body starts.
  poll();
}

surface::vorn::PeerTransaction WithPeerTest::incoming(uint32_t id, int32_t status, double mtime) const {
  // Builds a value and sends nothing, so the service knows of no such transfer. Id 7 gives the
  // meta id "meta-7", and the content is one file of ten bytes in total.
  surface::vorn::PeerTransaction t;
  t.id = id;
  t.status = status;
  t.sender_id = peer.id;
  t.sender_device_id = "0b7c2e3a-1d4f-4a6b-8c9d-0e1f2a3b4c5d";
  t.recipient_id = me.id;
  t.mtime = mtime;
  t.files = {"a.txt"};
  t.total_size = 10;
  t.meta_id = "meta-" + std::to_string(id);
  return t;
}

}  // namespace model_test
