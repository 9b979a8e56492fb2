#include "SqliteStore.h"

#include "Files.h"
#include "LoadedLibrary.h"

#include <sqlite3.h>

#include <atomic>

namespace vorn::detail {

namespace {

// Every SQLite function this library calls. SQLite is loaded when the process opens its first
// connection rather than linked: the program starts (and shows its icon) without mapping SQLite and
// binding its symbols, and opens the service database only later.
#define VORN_SQLITE_FUNCTIONS(X) \
  X(bind_blob64)                 \
  X(bind_double)                 \
  X(bind_int64)                  \
  X(bind_null)                   \
  X(bind_text64)                 \
  X(busy_timeout)                \
  X(changes)                     \
  X(clear_bindings)              \
  X(close)                       \
  X(column_blob)                 \
  X(column_bytes)                \
  X(column_double)               \
  X(column_int64)                \
  X(column_text)                 \
  X(column_type)                 \
  X(db_release_memory)           \
  X(db_status)                   \
  X(errmsg)                      \
  X(errstr)                      \
  X(exec)                        \
  X(extended_result_codes)       \
  X(finalize)                    \
  X(free)                        \
  X(get_autocommit)              \
  X(last_insert_rowid)           \
  X(next_stmt)                   \
  X(open_v2)                     \
  X(prepare_v3)                  \
  X(reset)                       \
  X(sql)                         \
  X(step)                        \
  X(stmt_busy)                   \
  X(total_changes64)

// The functions as the loaded library has them; each member has the type of the header's
// declaration, so a function whose signature changed does not compile.
struct SqliteFunctions {
#define VORN_SQLITE_MEMBER(name) decltype(&sqlite3_##name) name = nullptr;
  VORN_SQLITE_FUNCTIONS(VORN_SQLITE_MEMBER)
#undef VORN_SQLITE_MEMBER
};

// The loaded functions, or why SQLite could not be loaded.
struct LoadedSqlite {
  SqliteFunctions functions;
  std::string error;
};

std::atomic<char const*> sqlite_library{"libsqlite3.so.0"};

LoadedSqlite load_sqlite(char const* library) {
  LoadedSqlite loaded;
#define VORN_SQLITE_SLOT(name) {"sqlite3_" #name, &loaded.functions.name},
  loaded.error = load_library(library, "SQLite", {VORN_SQLITE_FUNCTIONS(VORN_SQLITE_SLOT)});
#undef VORN_SQLITE_SLOT
#undef VORN_SQLITE_FUNCTIONS
  return loaded;
}

// Loaded once per process, by the first connection to open (SqliteConnection); everything
// else runs on an open connection, so finds the functions there.
LoadedSqlite const& loaded_sqlite() {
  static LoadedSqlite const loaded = load_sqlite(sqlite_library.load());
  return loaded;
}

SqliteFunctions const& sqlite() { return loaded_sqlite().functions; }

bool is_unavailable(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_PERM:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_AUTH:
      return true;
    default:
      return false;
  }
}

}  // namespace

void set_sqlite_library_for_testing(char const* name) { sqlite_library.store(name); }

// SqliteStatement

class SqliteStatement final : public PreparedStatement {
 public:
  SqliteStatement(SqliteConnection& connection, sqlite3_stmt* statement)
      : _connection(connection), _statement(statement) {}
  ~SqliteStatement() override { sqlite().finalize(_statement); }

  void bind_integer(int index, int64_t value) override {
    check(sqlite().bind_int64(_statement, index, value));
  }
  void bind_real(int index, double value) override { check(sqlite().bind_double(_statement, index, value)); }
  void bind_text(int index, std::string_view value) override {
    check(sqlite().bind_text64(_statement, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  void bind_null(int index) override { check(sqlite().bind_null(_statement, index)); }
  void bind_blob(int index, void const* data, std::size_t size) override {
    check(sqlite().bind_blob64(_statement, index, data, size, SQLITE_TRANSIENT));
  }

  bool step() override {
    int rc = sqlite().step(_statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    _connection.fail(rc, sqlite().sql(_statement));
  }
  void reset() override {
    sqlite().reset(_statement);
    sqlite().clear_bindings(_statement);
  }

  bool is_null(int column) const override { return sqlite().column_type(_statement, column) == SQLITE_NULL; }
  int64_t integer(int column) const override { return sqlite().column_int64(_statement, column); }
  double real(int column) const override { return sqlite().column_double(_statement, column); }
  std::string text(int column) const override {
    auto const* data = reinterpret_cast<char const*>(sqlite().column_text(_statement, column));
    if (data == nullptr) return {};
    return std::string(data, static_cast<std::size_t>(sqlite().column_bytes(_statement, column)));
  }
  std::vector<unsigned char> blob(int column) const override {
    auto const* data = static_cast<unsigned char const*>(sqlite().column_blob(_statement, column));
    auto size = static_cast<std::size_t>(sqlite().column_bytes(_statement, column));
    if (data == nullptr) return {};
    return std::vector<unsigned char>(data, data + size);
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) _connection.fail(rc, "bind");
  }

  SqliteConnection& _connection;
  sqlite3_stmt* _statement;
};

// SqliteConnection

SqliteConnection::SqliteConnection(std::string const& path) : _path(path) {
  if (auto const& loaded = loaded_sqlite(); !loaded.error.empty())
    throw Failure(vorn::status::service_unavailable, "cannot open the service database: " + loaded.error);
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite().open_v2(path.c_str(), &_db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = _db ? sqlite().errmsg(_db) : "out of memory";
    sqlite().close(_db);
    _db = nullptr;
    throw Failure(vorn::status::service_unavailable, "cannot open the service database: " + message);
  }
  sqlite().extended_result_codes(_db, 1);
  sqlite().busy_timeout(_db, 5000);
  try {
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
  } catch (...) {
    sqlite().close(_db);
    _db = nullptr;
    throw;
  }
}

void SqliteConnection::keep_private() {
  for (char const* suffix : {"", "-wal", "-shm"}) close_to_others(_path + suffix);
}

SqliteConnection::~SqliteConnection() {
  _statements.clear();
  sqlite().close(_db);
}

void SqliteConnection::exec(char const* sql) {
  char* error = nullptr;
  int rc = sqlite().exec(_db, sql, nullptr, nullptr, &error);
  sqlite().free(error);
  if (rc != SQLITE_OK) fail(rc, sql);
}

int64_t SqliteConnection::last_insert_id() { return sqlite().last_insert_rowid(_db); }

int SqliteConnection::changes() const { return sqlite().changes(_db); }

Connection::Version SqliteConnection::version() {
  Statement query(*this, "PRAGMA data_version");
  if (!query.step()) fail(SQLITE_ERROR, "PRAGMA data_version");
  return Version{query.i64(0), sqlite().total_changes64(_db)};
}

void SqliteConnection::fail(int code, char const* during) const {
  std::string what = std::string(sqlite().errstr(code)) + " (" + (during ? during : "") + ")";
  if (is_unavailable(code))
    throw Failure(vorn::status::service_unavailable, "service database unavailable: " + what);
  if ((code & 0xff) == SQLITE_CONSTRAINT)
    throw Failure(vorn::status::invalid_argument, "constraint: " + what);
  throw Failure(vorn::status::internal_error, "service database error: " + what);
}

PreparedStatement& SqliteConnection::prepared(StatementText sql) {
  if (auto found = _statements.find(sql); found != _statements.end()) return *found->second;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite().prepare_v3(_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (rc != SQLITE_OK) fail(rc, sql.c_str());
  return *_statements.emplace(sql, std::make_unique<SqliteStatement>(*this, statement)).first->second;
}

void SqliteConnection::begin_write() {
  // A read still open on this connection pins an old snapshot, and the write
  // would fail at once when another process has written since.
  for (sqlite3_stmt* statement = sqlite().next_stmt(_db, nullptr); statement != nullptr;
       statement = sqlite().next_stmt(_db, statement)) {
    if (sqlite().stmt_busy(statement))
      throw Failure(vorn::status::internal_error,
                    std::string("a read is still open when a write begins: ") + sqlite().sql(statement));
  }
  exec("BEGIN IMMEDIATE");
}

void SqliteConnection::begin_read() { exec("BEGIN"); }

void SqliteConnection::commit() { exec("COMMIT"); }

void SqliteConnection::rollback() noexcept {
  char* error = nullptr;
  sqlite().exec(_db, "ROLLBACK", nullptr, nullptr, &error);
  sqlite().free(error);
}

bool SqliteConnection::ready_for_pool() {
  // A connection left inside a transaction (a failure between BEGIN and the
  // rollback) is not reused.
  if (!sqlite().get_autocommit(_db)) return false;
  // A read of a long list (every transfer of a long history) fills the connection's page cache
  // to its limit, which would then stay in the process while the connection waits in the pool.
  // The pages stay in the system's file cache, so reading them again costs little: a connection
  // keeps no more than a poll's working set.
  int cached = 0;
  int highest = 0;
  if (sqlite().db_status(_db, SQLITE_DBSTATUS_CACHE_USED, &cached, &highest, 0) == SQLITE_OK &&
      cached > Database::kPooledCacheBytes)
    sqlite().db_release_memory(_db);
  return true;
}

int SqliteConnection::schema_version() {
  Statement query(*this, "PRAGMA user_version");
  return query.step() ? static_cast<int>(query.i64(0)) : 0;
}

void SqliteConnection::set_schema_version(int version) {
  exec(("PRAGMA user_version = " + std::to_string(version)).c_str());
}

std::unique_ptr<Connection> open_sqlite(std::string const& path) {
  return std::make_unique<SqliteConnection>(path);
}

}  // namespace vorn::detail
