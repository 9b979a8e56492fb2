#pragma once

#include <vorn/status.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn::detail {

// A failure that ends the current call with a status.
struct Failure : std::runtime_error {
  Failure(vorn_Status status, std::string const& what) : std::runtime_error(what), status(status) {}
  vorn_Status status;
};

class Connection;

// The text of one of the service's statements. A connection keeps its prepared statements by the
// text's address, so only text that lasts as long as the process and never changes makes one: a
// string literal (or a static constant array), at compile time, or text composed at run time once
// it is `lasting`, which keeps one copy of each text for good.
class StatementText {
 public:
  template <std::size_t N>
  consteval StatementText(char const (&text)[N]) : _text(text) {}
  // Composed text, e.g. a statement made of column lists: the same text always gives the same key.
  static StatementText lasting(std::string const& text);

  char const* c_str() const { return _text; }
  bool operator==(StatementText const&) const = default;
  struct Hash {
    std::size_t operator()(StatementText text) const { return std::hash<char const*>()(text._text); }
  };

 private:
  struct Kept {};
  StatementText(Kept, char const* text) : _text(text) {}
  char const* _text;
};

// One statement as a store prepares it: bound values in, rows out. Statement is its face to the
// service's rules; each store implements it (SqliteStore.cpp, PostgresStore.cpp).
class PreparedStatement {
 public:
  virtual ~PreparedStatement() = default;
  virtual void bind_integer(int index, int64_t value) = 0;
  virtual void bind_real(int index, double value) = 0;
  virtual void bind_text(int index, std::string_view value) = 0;
  virtual void bind_null(int index) = 0;
  virtual void bind_blob(int index, void const* data, std::size_t size) = 0;
  // Runs the statement at the first call; then advances to the next row, false when there is none.
  virtual bool step() = 0;
  // Ends the run and forgets the bound values.
  virtual void reset() = 0;
  virtual bool is_null(int column) const = 0;
  virtual int64_t integer(int column) const = 0;
  virtual double real(int column) const = 0;
  virtual std::string text(int column) const = 0;
  virtual std::vector<unsigned char> blob(int column) const = 0;
};

// One statement of a connection, reset when it goes out of scope. The SQL is the service's one text
// for both stores, with `?` (or `?N`) for its parameters: every value reaches the store as a bound
// parameter.
class Statement {
 public:
  Statement(Connection& connection, StatementText sql);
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
  bool step() { return _statement.step(); }
  // Runs a statement that returns no rows.
  void run();
  // Ends the read early, before the statement goes out of scope.
  void reset() { _statement.reset(); }

  bool is_null(int column) const { return _statement.is_null(column); }
  int64_t i64(int column) const { return _statement.integer(column); }
  uint32_t u32(int column) const { return static_cast<uint32_t>(i64(column)); }
  double real(int column) const { return _statement.real(column); }
  std::string text(int column) const { return _statement.text(column); }
  std::optional<int64_t> opt_i64(int column) const;
  std::vector<unsigned char> blob(int column) const { return _statement.blob(column); }

 private:
  PreparedStatement& _statement;
};

// Where the service's records live.
struct StoreAddress {
  enum class Kind { sqlite, postgresql };
  Kind kind = Kind::sqlite;
  // SQLite: the database file. PostgreSQL: a libpq connection string or URI.
  std::string location;
};

// One connection to the store, with its prepared statements; used by one thread at a time (Database
// hands it out). Each store implements it; the service's rules see only this.
class Connection {
 public:
  Connection();
  virtual ~Connection() = default;
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;

  // Tells every process on the store's database, once this connection's transaction commits, that
  // something changed (`channel`, `payload`): on PostgreSQL a NOTIFY; nothing on SQLite, whose
  // states read the database at every poll.
  virtual void notify(char const* channel, std::string const& payload) = 0;
  // As notify, once for each row that `payloads` selects (its one column, as text), all in one
  // statement: `payloads` is a statement of the service whose parameter ?1 is `argument`.
  virtual void notify_each(char const* channel, StatementText payloads, int64_t argument) = 0;
  // The store's own files made the user's alone, where it keeps files of its own (SQLite's database
  // and its journal). Never by opening them: that would drop the locks this process holds on them.
  virtual void keep_private() = 0;

  // Runs a script of statements without parameters.
  virtual void exec(char const* sql) = 0;
  // The id the last insert of this connection gave its row.
  virtual int64_t last_insert_id() = 0;
  // The rows the last statement changed.
  virtual int changes() const = 0;

  // The database's content as this connection sees it: `data_version` moves on with every commit of
  // another connection, of this process or another, and `own_changes` with every row this
  // connection changed. Two equal versions of one connection saw the same database.
  struct Version {
    int64_t data_version = 0;
    int64_t own_changes = 0;
    bool operator==(Version const&) const = default;
  };
  virtual Version version() = 0;
  // Tells this connection from every other of the process, those closed before included.
  uint64_t serial() const { return _serial; }

  // A write transaction excludes every other writer of the store from its start to its end, as
  // SQLite's BEGIN IMMEDIATE does; a read transaction sees one snapshot.
  virtual void begin_write() = 0;
  virtual void begin_read() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  // Whether the connection can serve the next lease: healthy and outside any transaction. It may
  // give back memory it holds only for the last lease.
  virtual bool ready_for_pool() = 0;

  // The schema's version (0 for an empty database), and its update inside the migration's write
  // transaction. `exec_schema` runs a script of the schema as SQLite states it, in the store's own
  // types.
  virtual int schema_version() = 0;
  virtual void set_schema_version(int version) = 0;
  virtual void exec_schema(char const* sql) = 0;

  // The store's form of a statement of the service, prepared once per connection and text.
  virtual PreparedStatement& prepared(StatementText sql) = 0;

 private:
  uint64_t _serial;
};

// A write transaction, rolled back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& connection);
  ~WriteTransaction();
  WriteTransaction(WriteTransaction const&) = delete;
  WriteTransaction& operator=(WriteTransaction const&) = delete;
  void commit();

 private:
  Connection& _connection;
  bool _done = false;
};

// A read of several statements on one snapshot; ended when it goes out of scope.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& connection);
  ~ReadTransaction();
  ReadTransaction(ReadTransaction const&) = delete;
  ReadTransaction& operator=(ReadTransaction const&) = delete;

 private:
  Connection& _connection;
};

// Opens a connection to a store; throws Failure with -14 when it cannot.
std::unique_ptr<Connection> open_sqlite(std::string const& path);
std::unique_ptr<Connection> open_postgresql(std::string const& conninfo);

// The service database: a pool of connections to one store. Safe from any thread.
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
  explicit Database(StoreAddress address);
  explicit Database(std::string sqlite_path)
      : Database(StoreAddress{StoreAddress::Kind::sqlite, std::move(sqlite_path)}) {}
  Lease acquire();

  // The page cache a SQLite connection may keep while it waits in the pool.
  static constexpr int kPooledCacheBytes = 256 * 1024;

 private:
  StoreAddress _address;
  std::mutex _mutex;
  std::vector<std::unique_ptr<Connection>> _idle;
};

// Tests only: the shared library SQLite is loaded from instead of SQLite's own, named before the
// process opens its first connection (which loads it, once) and kept until then.
void set_sqlite_library_for_testing(char const* name);

// Schema version this library writes and understands.
inline constexpr int schema_version = 7;
void migrate(Connection& connection);

}  // namespace vorn::detail
