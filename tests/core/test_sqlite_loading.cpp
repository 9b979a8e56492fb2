// SQLite is loaded when the process opens its first connection: a library that is missing, or that
// is not SQLite, ends every opening as "service unavailable", naming what is missing, and creates
// no database.

#include "Fixture.h"

#include "Database.h"

#include <gmock/gmock.h>

using namespace vorn_test;
using ::testing::HasSubstr;

namespace {

class SqliteLoading : public ServiceTest {
 protected:
  // Names the library before the first connection of this process (the program runs a process per
  // test), then opens the service database twice and signs up and in through the interface.
  void expectEveryOpeningToFail(char const* library, char const* named) {
    vorn::detail::set_sqlite_library_for_testing(library);
    fs::create_directories(service());
    for (int opening = 1; opening <= 2; ++opening) {
      try {
        vorn::detail::Database database((service() / "service.db").string());
        ADD_FAILURE() << "opening " << opening << " succeeded";
      } catch (vorn::detail::Failure const& failure) {
        EXPECT_EQ(failure.status, vorn::status::service_unavailable) << "opening " << opening;
        EXPECT_THAT(failure.what(), HasSubstr(named)) << "opening " << opening;
      }
    }
    EXPECT_FALSE(fs::exists(service() / "service.db"));
    Client& ann = client("ann");
    EXPECT_EQ(ann.register_account("Ann", "ann@example.com"), vorn::status::service_unavailable);
    EXPECT_EQ(ann.login("ann@example.com"), vorn::status::service_unavailable);
  }
};

TEST_F(SqliteLoading, missingLibraryMakesTheServiceUnavailable) {
  expectEveryOpeningToFail("libpelorin-missing-sqlite.so.0", "libpelorin-missing-sqlite.so.0");
}

TEST_F(SqliteLoading, libraryWithoutSqlitesFunctionsMakesTheServiceUnavailable) {
  expectEveryOpeningToFail("libc.so.6", "libc.so.6 has no sqlite3_bind_blob64");
}

}  // namespace
