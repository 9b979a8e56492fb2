/*
 * Implements the part of database access that both stores share: binding values, scoping
 * transactions and pooling connections. Database::acquire wraps an idle or newly opened connection
 * in a Lease, whose destructor returns it to the pool when it is ready for another use. Statements
 * and transactions hold references into the leased connection, so they must end before the lease
 * does. The mutex guards only the idle list; a leased connection is used without it.
 */
#include "Database.h"

#include <atomic>

namespace vorn::detail {

// StatementText

StatementText StatementText::lasting(std::string const& text) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> kept;  // never erased: its nodes keep their place
  std::lock_guard lock(mutex);
  return StatementText(Kept{}, kept.insert(text).first->c_str());
}

// Statement

Statement::Statement(Connection& connection, StatementText sql) : _statement(connection.prepared(sql)) {}

// The prepared statement belongs to the connection and is reused for the same text, so its run and
// bound values must not outlast this object.
Statement::~Statement() { _statement.reset(); }

Statement& Statement::bind(int index, int64_t value) {
  _statement.bind_integer(index, value);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  _statement.bind_real(index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  _statement.bind_text(index, value);
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  _statement.bind_null(index);
  return *this;
}

Statement& Statement::bind_blob(int index, void const* data, std::size_t size) {
  _statement.bind_blob(index, data, size);
  return *this;
}

void Statement::run() {
  while (step()) {
  }
}

std::optional<int64_t> Statement::opt_i64(int column) const {
  if (is_null(column)) return std::nullopt;
  return i64(column);
}

// Connection

Connection::Connection() {
  static std::atomic<uint64_t> opened{0};
  _serial = ++opened;
}

// WriteTransaction

WriteTransaction::WriteTransaction(Connection& connection) : _connection(connection) {
  _connection.begin_write();
}

WriteTransaction::~WriteTransaction() {
  if (!_done) _connection.rollback();
}

void WriteTransaction::commit() {
  _connection.commit();
  // Set only after the commit returns, so one that throws is still rolled back by the destructor.
  _done = true;
}

// ReadTransaction

ReadTransaction::ReadTransaction(Connection& connection) : _connection(connection) {
  _connection.begin_read();
}

ReadTransaction::~ReadTransaction() {
  // Statements of the read are reset by then (they are scoped inside it).
  try {
    _connection.commit();
  } catch (...) {
    _connection.rollback();
  }
}

// Database

Database::Lease::Lease(Database& database, std::unique_ptr<Connection> connection)
    : _database(&database), _connection(std::move(connection)) {}

Database::Lease::~Lease() {
  // A moved-from lease holds no connection; one not ready is closed with the lease instead of
  // pooled.
  if (!_connection || !_connection->ready_for_pool()) return;
  std::lock_guard lock(_database->_mutex);
  _database->_idle.push_back(std::move(_connection));
}

Database::Database(StoreAddress address) : _address(std::move(address)) {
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
  // Opened after the lock is released, so a slow connection does not block other threads.
  return Lease(*this, _address.kind == StoreAddress::Kind::postgresql ? open_postgresql(_address.location)
                                                                      : open_sqlite(_address.location));
}

}  // namespace vorn::detail
