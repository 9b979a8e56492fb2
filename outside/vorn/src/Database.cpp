/*
 * Wraps SQLite connections, statements and transactions, and turns SQLite result codes into
 * Failure with a service status. A Database lends out connections as leases and takes them back
 * into an idle pool, and each connection keeps its prepared statements for reuse. Scopes must
 * nest: a Statement ends before its transaction, and the transaction before its lease. The mutex
 * guards only the pool; a connection itself must be used by one thread at a time.
 */
#include "Database.h"

#include <sqlite3.h>

#include <atomic>

namespace vorn::detail {

namespace {

bool is_unavailable(int code) {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff gives 5, SQLITE_BUSY.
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

// Statement

Statement::Statement(Connection& connection, char const* sql)
    : _connection(connection), _statement(connection.prepared(sql)) {}

// The connection owns the prepared statement, so it is reset here, not finalized. The reset ends a
// read still open, and clearing the bindings, which a reset keeps, stops the next user from
// inheriting old values.
Statement::~Statement() {
  sqlite3_reset(_statement);
  sqlite3_clear_bindings(_statement);
}

Statement& Statement::bind(int index, int64_t value) {
  if (int rc = sqlite3_bind_int64(_statement, index, value); rc != SQLITE_OK) _connection.fail(rc, "bind");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (int rc = sqlite3_bind_double(_statement, index, value); rc != SQLITE_OK) _connection.fail(rc, "bind");
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before the
  // statement runs.
  if (int rc =
          sqlite3_bind_text64(_statement, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      rc != SQLITE_OK)
    _connection.fail(rc, "bind");
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  if (int rc = sqlite3_bind_null(_statement, index); rc != SQLITE_OK) _connection.fail(rc, "bind");
  return *this;
}

Statement& Statement::bind_blob(int index, void const* data, std::size_t size) {
  if (int rc = sqlite3_bind_blob64(_statement, index, data, size, SQLITE_TRANSIENT); rc != SQLITE_OK)
    _connection.fail(rc, "bind");
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(_statement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // fail throws on every path, so no return value is needed here.
  _connection.fail(rc, sqlite3_sql(_statement));
}

void Statement::run() {
  while (step()) {
  }
}

// Keeps the bindings, so a repeated statement needs to bind only what changes. The result is
// ignored because it repeats the error of the last step, which step has already thrown.
void Statement::reset() { sqlite3_reset(_statement); }

bool Statement::is_null(int column) const { return sqlite3_column_type(_statement, column) == SQLITE_NULL; }

int64_t Statement::i64(int column) const { return sqlite3_column_int64(_statement, column); }

double Statement::real(int column) const { return sqlite3_column_double(_statement, column); }

std::string Statement::text(int column) const {
  // The text is fetched before its size, since fetching may convert the value and change its byte
  // count. NULL comes back as an empty string; is_null tells them apart.
  auto const* data = reinterpret_cast<char const*>(sqlite3_column_text(_statement, column));
  if (data == nullptr) return {};
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(_statement, column)));
}

std::optional<int64_t> Statement::opt_i64(int column) const {
  if (is_null(column)) return std::nullopt;
  return i64(column);
}

std::vector<unsigned char> Statement::blob(int column) const {
  auto const* data = static_cast<unsigned char const*>(sqlite3_column_blob(_statement, column));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(_statement, column));
  // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both become an
  // empty vector.
  if (data == nullptr) return {};
  return std::vector<unsigned char>(data, data + size);
}

// Connection

Connection::Connection(std::string const& path) {
  static std::atomic<uint64_t> opened{0};
  // The counter is shared by the whole process and atomic, so connections opened at once on
  // different threads get different numbers, starting at 1.
  _serial = ++opened;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &_db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still leaves a handle, which holds the message and must be closed; it
    // is null only when memory ran out. The message is copied before the close.
    std::string message = _db ? sqlite3_errmsg(_db) : "out of memory";
    sqlite3_close(_db);
    _db = nullptr;
    throw Failure(vorn::status::service_unavailable, "cannot open the service database: " + message);
  }
  sqlite3_extended_result_codes(_db, 1);
  // A locked database is retried for up to 5 seconds before SQLITE_BUSY reaches fail and becomes
  // service_unavailable.
  sqlite3_busy_timeout(_db, 5000);
  try {
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
  } catch (...) {
    // The destructor does not run when a constructor throws, so the handle is closed here.
    sqlite3_close(_db);
    _db = nullptr;
    throw;
  }
}

Connection::~Connection() {
  // Statements go first, because sqlite3_close refuses to close a connection that still has
  // unfinalized ones.
  for (auto& [sql, statement] : _statements) sqlite3_finalize(statement);
  sqlite3_close(_db);
}

void Connection::exec(char const* sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(_db, sql, nullptr, nullptr, &error);
  sqlite3_free(error);
  if (rc != SQLITE_OK) fail(rc, sql);
}

int64_t Connection::last_insert_id() const { return sqlite3_last_insert_rowid(_db); }

int Connection::changes() const { return sqlite3_changes(_db); }

Connection::Version Connection::version() {
  Statement query(*this, "PRAGMA data_version");
  if (!query.step()) fail(SQLITE_ERROR, "PRAGMA data_version");
  // Both numbers are needed: data_version moves when another connection commits, and the change
  // total counts this connection's own row changes. They can be compared only with earlier values
  // from the same connection.
  return Version{query.i64(0), sqlite3_total_changes64(_db)};
}

void Connection::fail(int code, char const* during) const {
  std::string what = std::string(sqlite3_errstr(code)) + " (" + (during ? during : "") + ")";
  if (is_unavailable(code))
    throw Failure(vorn::status::service_unavailable, "service database unavailable: " + what);
  if ((code & 0xff) == SQLITE_CONSTRAINT)
    throw Failure(vorn::status::invalid_argument, "constraint: " + what);
  throw Failure(vorn::status::internal_error, "service database error: " + what);
}

// Two live Statements with the same literal on one connection share one sqlite3_stmt, so stepping
// or resetting one disturbs the other. A failed prepare throws before anything is stored.
sqlite3_stmt* Connection::prepared(char const* sql) {
  // Statements are string literals, so their address identifies them.
  if (auto found = _statements.find(sql); found != _statements.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v3(_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (rc != SQLITE_OK) fail(rc, sql);
  _statements.emplace(sql, statement);
  return statement;
}

// WriteTransaction

WriteTransaction::WriteTransaction(Connection& connection) : _connection(connection) {
  // A read still open on this connection pins an old snapshot, and the write
  // would fail at once when another process has written since.
  for (sqlite3_stmt* statement = sqlite3_next_stmt(_connection.handle(), nullptr); statement != nullptr;
       statement = sqlite3_next_stmt(_connection.handle(), statement)) {
    // Busy means stepped but neither finished nor reset, so a Statement left after its first row
    // is caught here.
    if (sqlite3_stmt_busy(statement))
      throw Failure(vorn::status::internal_error,
                    std::string("a read is still open when a write begins: ") + sqlite3_sql(statement));
  }
  // IMMEDIATE takes the write lock now, so waiting for another writer happens here, before any
  // work is done.
  _connection.exec("BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction() {
  if (!_done) {
    char* error = nullptr;
    // Calls SQLite directly because exec would throw on failure, and a destructor must not.
    sqlite3_exec(_connection.handle(), "ROLLBACK", nullptr, nullptr, &error);
    sqlite3_free(error);
  }
}

void WriteTransaction::commit() {
  _connection.exec("COMMIT");
  // Set only after COMMIT succeeds; if it throws, the destructor rolls back.
  _done = true;
}

// ReadTransaction

ReadTransaction::ReadTransaction(Connection& connection) : _connection(connection) {
  // A plain BEGIN takes no snapshot yet; the first read does, and later reads in the transaction
  // see the same state.
  _connection.exec("BEGIN");
}

ReadTransaction::~ReadTransaction() {
  // Statements of the read are reset by then (they are scoped inside it).
  char* error = nullptr;
  // If the commit fails, the rollback still tries to end the transaction, since the lease does not
  // pool a connection left inside one.
  if (sqlite3_exec(_connection.handle(), "COMMIT", nullptr, nullptr, &error) != SQLITE_OK)
    sqlite3_exec(_connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_free(error);
}

// Database

Database::Lease::Lease(Database& database, std::unique_ptr<Connection> connection)
    : _database(&database), _connection(std::move(connection)) {}

Database::Lease::~Lease() {
  if (!_connection) return;
  // A connection left inside a transaction (a failure between BEGIN and the
  // rollback) is not reused.
  if (!sqlite3_get_autocommit(_connection->handle())) return;
  // A read of a long list (every transfer of a long history) fills the connection's page cache
  // to its limit, which would then stay in the process while the connection waits in the pool.
  // The pages stay in the system's file cache, so reading them again costs little: a connection
  // keeps no more than a poll's working set.
  int cached = 0;
  int highest = 0;
  if (sqlite3_db_status(_connection->handle(), SQLITE_DBSTATUS_CACHE_USED, &cached, &highest, 0) == SQLITE_OK &&
      cached > kPooledCacheBytes)
    sqlite3_db_release_memory(_connection->handle());
  std::lock_guard lock(_database->_mutex);
  _database->_idle.push_back(std::move(_connection));
}

Database::Database(std::string path) : _path(std::move(path)) {
  // Migration finishes before the constructor returns, so later leases find the migrated schema.
  // The lease then puts this first connection into the pool.
  auto lease = acquire();
  migrate(*lease);
}

Database::Lease Database::acquire() {
  {
    std::lock_guard lock(_mutex);
    if (!_idle.empty()) {
      auto connection = std::move(_idle.back());
      _idle.pop_back();
      return Lease(*this, std::move(connection));
    }
  }
  // Opened outside the lock, so a slow open does not hold up other threads. Nothing caps the
  // number of connections: the pool can grow to the most leases held at once.
  return Lease(*this, std::make_unique<Connection>(_path));
}

}  // namespace vorn::detail
