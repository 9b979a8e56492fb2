/*
 * Gives each test a running framework on a throwaway folder tree and a manual clock. A global
 * environment creates the folders and points the process's environment variables at them before
 * the first test, and the fixture starts the shared state on top of that. Sign-in, sign-out and
 * queued operations answer through completions that set a flag, while waitUntil turns the main
 * event loop until the flag is seen. Service rows are read straight from the database file, past
 * the framework.
 */
#include "ExtraFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <vorn/testing.h>

#include <sqlite3.h>

#include <cstdlib>

namespace extra_test {
namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    const QString root = dir_->path();
    for (const char* sub : {"home", "cache", "data", "config", "home/Downloads", "service"}) {
      QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    }
    setenv("HOME", qPrintable(root + "/home"), 1);
    setenv("XDG_CACHE_HOME", qPrintable(root + "/cache"), 1);
    setenv("XDG_DATA_HOME", qPrintable(root + "/data"), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(root + "/config"), 1);
    setenv("PELORIN_SERVICE_DIR", qPrintable(root + "/service"), 1);
  }
  void TearDown() override { dir_.reset(); }
  std::unique_ptr<QTemporaryDir> dir_;
};

// Registered during static initialisation, so GoogleTest runs its SetUp before the first test.
// GoogleTest owns and deletes the object; this pointer only lets sandbox() reach dir_, which is
// set between SetUp and TearDown.
Environment* g_environment = static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

}  // namespace

QString sandbox() { return g_environment->dir_->path(); }

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // The condition is tested before the time, so one that already holds succeeds whatever the
    // limit.
    if (timer.elapsed() > limit.count()) return false;
    // Returns at once when no event is pending, hence the yield below, which lets the worker
    // threads run.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::yieldCurrentThread();
  }
  return true;
}

void drainMain() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

std::vector<std::vector<std::string>> serviceRows(const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  const std::string path = (sandbox() + QStringLiteral("/service/service.db")).toStdString();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
    // SQLite usually hands out a handle even when opening fails, and it must be closed; closing
    // null does nothing.
    sqlite3_close(db);
    return rows;
  }
  // Waits up to five seconds for a lock held by another connection instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
  } else {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const auto* text = sqlite3_column_text(statement, column);
        // SQL NULL comes back as a null pointer and is stored as "", so callers cannot tell it
        // from empty text.
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

NotificationLog::NotificationLog(const QStringList& names) {
  for (const QString& name : names) {
    // The callback keeps a pointer to this log. observers_ is the last member declared, so it is
    // destroyed before the entries and the mutex the callback uses.
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, [this, name](const platform::Notification& notification) {
          std::lock_guard lock(mutex_);
          entries_.push_back({name, notification.userInfo});
        }));
  }
}

std::vector<NotificationLog::Entry> NotificationLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

int NotificationLog::count(const QString& name) const {
  int n = 0;
  // Iterates over a copy, so the mutex is not held while names are compared.
  for (const auto& entry : entries()) n += entry.name == name ? 1 : 0;
  return n;
}

void ExtraFixture::SetUp() {
  clock_ = std::make_shared<platform::ManualClock>();
  scoped_clock_ = std::make_unique<platform::ScopedClock>(clock_);
  // Static, so only the first test in the process starts the state; later tests still get a fresh
  // clock.
  static bool started = false;
  if (!started) {
    started = true;
    PelorinStateManager::startStateWithDownloadDir(sandbox() + QStringLiteral("/home/Downloads"));
  }
  ASSERT_NE(core(), nullptr);
}

void ExtraFixture::TearDown() {
  // Signing out needs the running state, so it comes before stopState. The manual clock goes last,
  // so deliveries drained here still run under it.
  if (manager()->logged_in()) logout();
  PelorinStateManager::stopState();
  drainMain();
  scoped_clock_.reset();
}

TestUser ExtraFixture::addUser(const QString& fullname) {
  TestUser user;
  user.email = fullname.split(QLatin1Char(' ')).first().toLower() + QLatin1Char('.') +
               QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral("@example.org");
  user.password = QStringLiteral("secret-pass");
  vorn::testing::NewUser record;
  record.fullname = fullname.toStdString();
  record.email = user.email.toStdString();
  record.password = user.password.toStdString();
  user.id = vorn::testing::add_user(core(), record);
  EXPECT_NE(user.id, 0u);
  return user;
}

int32_t ExtraFixture::login(const TestUser& user) {
  bool done = false;
  int32_t status = 0;
  manager()->login(user.email, user.password, [&](const PelorinStateResult& result) {
    // Status stays 0 if no answer comes, and the expectation below then records the failure.
    status = result.status();
    done = true;
  });
  EXPECT_TRUE(waitUntil([&] { return done; })) << "sign-in never answered";
  drainMain();
  return status;
}

void ExtraFixture::logout() {
  bool done = false;
  manager()->logoutWithCompletionBlock([&](const PelorinStateResult&) { done = true; });
  EXPECT_TRUE(waitUntil([&] { return done; })) << "sign-out never answered";
  drainMain();
}

void ExtraFixture::flushQueue() {
  bool done = false;
  // A marker that does no work: its completion shows that the queue has reached it.
  manager()->_addOperation([](PelorinStateManager&, PelorinOperation&) { return 1; },
                           [&](const PelorinStateResult&) { done = true; });
  EXPECT_TRUE(waitUntil([&] { return done; })) << "the queue never drained";
  drainMain();
}

void ExtraFixture::pollCore() {
  // Queued without a completion of its own; the marker from flushQueue goes in behind it and
  // signals when the poll has had its turn.
  manager()->_addOperation([](PelorinStateManager& m, PelorinOperation&) { return vorn_poll(m.state()); });
  flushQueue();
}

PelorinResultHandler Delivery::handler() {
  return PelorinResultHandler::fromFunction(QStringLiteral("<test>"), QStringLiteral("delivered:"),
                                            [this](const PelorinStateResult& result) {
                                              // Written through this, so the Delivery must stay in
                                              // place until its result has arrived. done is set
                                              // last, once status and data are filled in.
                                              status = result.status();
                                              data = result.data();
                                              done = true;
                                            });
}

bool Delivery::wait() { return waitUntil([this] { return done; }); }

}  // namespace extra_test
