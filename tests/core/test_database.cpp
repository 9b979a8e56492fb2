#include "Fixture.h"

#include "SqliteStore.h"

#include <sqlite3.h>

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
