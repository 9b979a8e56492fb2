#pragma once

#include <vorn/status.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vorn::detail {

// A failure that ends the current call with a status.
struct Failure : std::runtime_error {
  Failure(vorn_Status status, std::string const& what) : std::runtime_error(what), status(status) {}
  vorn_Status status;
};

class Connection;

// One prepared statement of a connection, reset when it goes out of scope.
// Every value reaches SQLite as a bound parameter.
class Statement {
 public:
  Statement(Connection& connection, char const* sql);
  ~Statement();
  Statement(Statement const&) = delete;
  Statement& operator=(Statement const&) = delete;

  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, uint32_t value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, uint64_t value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, std::string const& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, char const* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullopt_t);
  template <typename T>
  Statement& bind(int index, std::optional<T> const& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }
  Statement& bind_blob(int index, void const* data, std::size_t size);

  template <typename... Values>
  Statement& with(Values const&... values) {
    int index = 0;
    (bind(++index, values), ...);
    return *this;
  }

  // Advances to the next row; false when there is none.
  bool step();
  // Runs a statement that returns no rows.
  void run();
  // Ends the read early, before the statement goes out of scope.
  void reset();

  bool is_null(int column) const;
  int64_t i64(int column) const;
  uint32_t u32(int column) const { return static_cast<uint32_t>(i64(column)); }
  double real(int column) const;
  std::string text(int column) const;
  std::optional<int64_t> opt_i64(int column) const;
  std::vector<unsigned char> blob(int column) const;

 private:
  Connection& _connection;
  sqlite3_stmt* _statement;
};

// One SQLite connection with its cache of prepared statements; used by one
// thread at a time (Database hands it out).
class Connection {
 public:
  explicit Connection(std::string const& path);
  ~Connection();
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;

  void exec(char const* sql);
  int64_t last_insert_id() const;

  // The database's content as this connection sees it: `data_version` moves on with every commit of
  // another connection, of this process or another, and `own_changes` with every row this
  // connection changed. Two equal versions of one connection saw the same database.
  struct Version {
    int64_t data_version = 0;
    int64_t own_changes = 0;
    bool operator==(Version const&) const = default;
  };
  Version version();
  // Tells this connection from every other of the process, those closed before included.
  uint64_t serial() const { return _serial; }
  int changes() const;
  sqlite3* handle() const { return _db; }

  // Throws the Failure that fits the SQLite result code.
  [[noreturn]] void fail(int code, char const* during) const;

 private:
  friend class Statement;
  sqlite3_stmt* prepared(char const* sql);

  sqlite3* _db = nullptr;
  uint64_t _serial;
  std::unordered_map<char const*, sqlite3_stmt*> _statements;
};

// A write transaction (BEGIN IMMEDIATE), rolled back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& connection);
  ~WriteTransaction();
  void commit();

 private:
  Connection& _connection;
  bool _done = false;
};

// A read of several statements on one snapshot (BEGIN DEFERRED); ended when
// it goes out of scope.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& connection);
  ~ReadTransaction();
  ReadTransaction(ReadTransaction const&) = delete;
  ReadTransaction& operator=(ReadTransaction const&) = delete;

 private:
  Connection& _connection;
};

// The service database: a pool of connections to one file. Safe from any thread.
class Database {
 public:
  class Lease {
   public:
    Lease(Database& database, std::unique_ptr<Connection> connection);
    Lease(Lease&&) = default;
    ~Lease();
    Connection& operator*() { return *_connection; }
    Connection* operator->() { return _connection.get(); }

   private:
    Database* _database;
    std::unique_ptr<Connection> _connection;
  };

  // Opens (creating and migrating when needed) the database; throws Failure
  // with -14 when it cannot, -888 when it is newer than this library.
  explicit Database(std::string path);
  Lease acquire();

  // The page cache a connection may keep while it waits in the pool.
  static constexpr int kPooledCacheBytes = 256 * 1024;

 private:
  std::string _path;
  std::mutex _mutex;
  std::vector<std::unique_ptr<Connection>> _idle;
};

// Tests only: the shared library SQLite is loaded from instead of SQLite's own, named before the
// process opens its first connection (which loads it, once) and kept until then.
void set_sqlite_library_for_testing(char const* name);

// Schema version this library writes and understands.
inline constexpr int schema_version = 3;
void migrate(Connection& connection);

}  // namespace vorn::detail
