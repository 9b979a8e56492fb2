/*
 * Supports tests that sign users in through the framework and then check what its service stored.
 * A test adds a user straight in the core, signs in through the manager and polls, with results
 * collected by Delivery or read back from the service's SQLite file. The waiting calls have a
 * 20-second limit and report a time-out as a test failure. Teardown signs out first, because the
 * base fixture then stops the state.
 */
#include "ExtraFixture.h"

#include <QUuid>

#include <vorn/testing.h>

#include <sqlite3.h>
namespace extra_test {

std::vector<std::vector<std::string>> serviceRows(const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  const std::string path = (sandbox() + QStringLiteral("/service/service.db")).toStdString();
  sqlite3* db = nullptr;
  // Read-only, so a query cannot change the database or create a missing one.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
    // SQLite can hand back a handle even when opening fails, so it is closed on this path too.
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
        // NULL becomes an empty string, so a caller cannot tell it from empty text.
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

void ExtraFixture::TearDown() {
  if (manager()->logged_in()) logout();
  StateFixture::TearDown();
}

TestUser ExtraFixture::addUser(const QString& fullname) {
  TestUser user;
  // "Pat Peer" gives "pat." plus eight hex digits and the domain, so two users with the same name
  // still get different addresses.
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
    status = result.status();
    done = true;
  });
  EXPECT_TRUE(waitUntil([&] { return done; }, 20s, "the sign-in answers"));
  runPostedEvents();
  return status;
}

void ExtraFixture::logout() {
  bool done = false;
  manager()->logoutWithCompletionBlock([&](const PelorinStateResult&) { done = true; });
  EXPECT_TRUE(waitUntil([&] { return done; }, 20s, "the sign-out answers"));
  runPostedEvents();
}

void ExtraFixture::pollCore() {
  // The poll is queued first, so the flush waits behind it and returns once its callbacks have
  // been delivered.
  manager()->_addOperation([](PelorinStateManager& m, PelorinOperation&) { return vorn_poll(m.state()); });
  flushQueue();
}

PelorinResultHandler Delivery::handler() {
  // The handler keeps a pointer to this Delivery, which must stay in place until the answer has
  // come.
  return PelorinResultHandler::fromFunction(QStringLiteral("<test>"), QStringLiteral("delivered:"),
                                            [this](const PelorinStateResult& result) {
                                              status = result.status();
                                              data = result.data();
                                              done = true;
                                            });
}

bool Delivery::wait() {
  return waitUntil([this] { return done; }, 20s, "the call answers");
}

}  // namespace extra_test
