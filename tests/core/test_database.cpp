#include "Fixture.h"

#include "PostgresStore.h"
#include "Service.h"
#include "SqliteStore.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <set>

using namespace vorn_test;

namespace {

int cacheUsed(vorn::detail::Connection& connection) {
  int used = 0;
  int highest = 0;
  EXPECT_EQ(sqlite3_db_status(dynamic_cast<vorn::detail::SqliteConnection&>(connection).handle(),
                              SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0),
            SQLITE_OK);
  return used;
}

}  // namespace

// A connection that read a long list keeps no more than a small page cache while it waits in the
// pool, and it serves the next lease as before.
TEST(Database, pooledConnectionGivesBackALongReadsPageCache) {
  VORN_SQLITE_ONLY();
  TempDir dir;
  vorn::detail::Database database((dir.path / "service.db").string());
  constexpr int kRows = 2000;
  {
    auto lease = database.acquire();
    lease->exec("CREATE TABLE filler (id INTEGER PRIMARY KEY, text TEXT NOT NULL)");
    lease->exec("BEGIN");
    for (int i = 0; i < kRows; ++i)
      vorn::detail::Statement(*lease, "INSERT INTO filler (text) VALUES (?)").with(pattern(2000, i)).run();
    lease->exec("COMMIT");
  }
  vorn::detail::Connection* pooled = nullptr;
  {
    auto lease = database.acquire();
    pooled = &*lease;
    int64_t rows = 0;
    vorn::detail::Statement scan(*lease, "SELECT text FROM filler");
    while (scan.step()) ++rows;
    ASSERT_EQ(rows, kRows);
    EXPECT_GT(cacheUsed(*lease), vorn::detail::Database::kPooledCacheBytes) << "the read fills the cache";
  }
  auto lease = database.acquire();
  ASSERT_EQ(&*lease, pooled) << "the connection came back from the pool";
  EXPECT_LE(cacheUsed(*lease), vorn::detail::Database::kPooledCacheBytes);
  vorn::detail::Statement count(*lease, "SELECT COUNT(*) FROM filler");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.i64(0), kRows);
}

// A connection keeps its prepared statements by their text: a text composed at run time that takes
// the place of another (here in the same buffer) is never answered with the other's statement, and
// only text that lasts can name a statement at all.
static_assert(!std::is_convertible_v<char const*, vorn::detail::StatementText>);
static_assert(!std::is_convertible_v<std::string, vorn::detail::StatementText>);

class DatabaseStatements : public ServiceTest {};

TEST_F(DatabaseStatements, aStatementComposedAtRunTimeIsPreparedForItsOwnText) {
  auto const connection = store();
  std::string text = "SELECT 1";
  {
    vorn::detail::Statement one(*connection, vorn::detail::StatementText::lasting(text));
    ASSERT_TRUE(one.step());
    EXPECT_EQ(one.i64(0), 1);
  }
  text = "SELECT 2";
  vorn::detail::Statement two(*connection, vorn::detail::StatementText::lasting(text));
  ASSERT_TRUE(two.step());
  EXPECT_EQ(two.i64(0), 2);
}

// Every step's record tells both sides of its transfer that data moved (PostgreSQL's NOTIFY) inside
// its write transaction: in one statement, since each round trip to the server under the store's
// write lock holds up the step's answer and every other writer.
TEST_F(DatabaseStatements, aStepsProgressWakesBothSidesInOneStatement) {
  if (!test_postgres::testing_postgresql()) GTEST_SKIP() << "wake-ups go through PostgreSQL only";
  auto const connection = store();
  auto& postgres = dynamic_cast<vorn::detail::PostgresConnection&>(*connection);
  connection->exec("CREATE TABLE transfers (id BIGINT PRIMARY KEY, sender_id BIGINT, recipient_id BIGINT)");
  // Two users, a user sending to a device of their own, and a link (no recipient).
  connection->exec("INSERT INTO transfers VALUES (1, 11, 12), (2, 11, 11), (3, 11, 0)");
  std::unique_ptr<PGconn, decltype(&PQfinish)> const listener(PQconnectdb(database().c_str()), PQfinish);
  ASSERT_EQ(PQstatus(listener.get()), CONNECTION_OK) << PQerrorMessage(listener.get());
  PQclear(PQexec(listener.get(), "LISTEN pelorin_wake"));
  struct Case {
    uint32_t transfer;
    std::multiset<std::string> heard;
  };
  for (Case const& each : {Case{1, {"11 progress", "12 progress"}}, Case{2, {"11 progress"}},
                           Case{3, {"11 progress"}}, Case{4, {}}}) {
    vorn::detail::WriteTransaction transaction(*connection);
    int64_t const before = postgres.statements_sent();
    vorn::detail::wake_for_progress(*connection, each.transfer);
    EXPECT_EQ(postgres.statements_sent() - before, 1) << "transfer " << each.transfer;
    transaction.commit();
    // The notices of a commit reach the listener before the answer to its next statement.
    PQclear(PQexec(listener.get(), "SELECT 1"));
    std::multiset<std::string> heard;
    while (PGnotify* notice = PQnotifies(listener.get())) {
      heard.insert(notice->extra);
      PQfreemem(notice);
    }
    EXPECT_EQ(heard, each.heard) << "transfer " << each.transfer;
  }
}

// PostgreSQL parses and plans a statement once per connection and set of parameter types: a later
// run with values of other types (a number, the same as text, a null) is answered for its own
// values, and a statement first prepared inside a transaction that was rolled back, or whose
// preparation failed, still runs afterwards.
TEST_F(DatabaseStatements, aStatementPreparedOnceAnswersForEachRunsValues) {
  if (!test_postgres::testing_postgresql()) GTEST_SKIP() << "statements are prepared on PostgreSQL only";
  auto const connection = store();
  auto& postgres = dynamic_cast<vorn::detail::PostgresConnection&>(*connection);
  connection->exec("CREATE TABLE notes (id BIGINT PRIMARY KEY, note TEXT)");
  connection->exec("INSERT INTO notes VALUES (1, 'one'), (2, 'two'), (3, NULL)");
  auto note_of = [&](auto id) {
    vorn::detail::Statement query(*connection, "SELECT note FROM notes WHERE id = ?");
    query.with(id);
    return query.step() ? (query.is_null(0) ? std::string("null") : query.text(0)) : std::string("none");
  };
  EXPECT_EQ(note_of(int64_t{1}), "one");
  int64_t const prepared = postgres.statements_prepared();
  EXPECT_EQ(note_of(int64_t{2}), "two");
  EXPECT_EQ(postgres.statements_prepared(), prepared) << "run again with a number, it was prepared again";
  EXPECT_EQ(note_of(std::string("3")), "null");
  EXPECT_EQ(note_of(int64_t{4}), "none");
  EXPECT_EQ(note_of(std::nullopt), "none");
  {
    vorn::detail::WriteTransaction rolled_back(*connection);
    vorn::detail::Statement(*connection, "UPDATE notes SET note = ? WHERE id = ?")
        .with("uno", int64_t{1})
        .run();
    // Never committed.
  }
  {
    vorn::detail::WriteTransaction failed(*connection);
    EXPECT_THROW(connection->exec("SELECT 1/0"), vorn::detail::Failure);
    // The transaction is aborted: preparing a statement new to the connection fails too.
    EXPECT_THROW(
        vorn::detail::Statement(*connection, "SELECT COUNT(*) FROM notes WHERE note = ?").with("two").step(),
        vorn::detail::Failure);
  }
  vorn::detail::Statement(*connection, "UPDATE notes SET note = ? WHERE id = ?")
      .with("eins", int64_t{1})
      .run();
  EXPECT_EQ(note_of(int64_t{1}), "eins");
  vorn::detail::Statement count(*connection, "SELECT COUNT(*) FROM notes WHERE note = ?");
  ASSERT_TRUE(count.with("two").step());
  EXPECT_EQ(count.i64(0), 1);
}

// The schema in PostgreSQL's types: SQLite's type names are replaced where they stand as words,
// never inside a longer name, and a rowid key becomes an identity.
struct SchemaCase {
  char const* sqlite;
  char const* postgres;
};

class PostgresSchema : public testing::TestWithParam<SchemaCase> {};

TEST_P(PostgresSchema, translatesTypeNamesWhereTheyStandAsWords) {
  EXPECT_EQ(vorn::detail::postgres_schema(GetParam().sqlite), GetParam().postgres);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostgresSchema,
    testing::Values(
        SchemaCase{"CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER, r REAL, b BLOB)",
                   "CREATE TABLE t (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, n BIGINT, "
                   "r DOUBLE PRECISION, b BYTEA)"},
        SchemaCase{"CREATE TABLE u (id INTEGER PRIMARY KEY, x TEXT)",
                   "CREATE TABLE u (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, x TEXT)"},
        SchemaCase{"CREATE TABLE k (a INTEGER, b TEXT, PRIMARY KEY (a, b)) WITHOUT ROWID;",
                   "CREATE TABLE k (a BIGINT, b TEXT, PRIMARY KEY (a, b));"},
        SchemaCase{"x INTEGER) WITHOUT ROWID", "x BIGINT)"},
        SchemaCase{"INTEGERS realm_id REALM UNREAL BLOBS big_INTEGER _BLOB",
                   "INTEGERS realm_id REALM UNREAL BLOBS big_INTEGER _BLOB"},
        SchemaCase{"INTEGER\nREAL\tBLOB,INTEGER", "BIGINT\nDOUBLE PRECISION\tBYTEA,BIGINT"},
        SchemaCase{"", ""}));
