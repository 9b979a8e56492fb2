#pragma once

// The embedded store: one SQLite database file in WAL mode, loaded when the process opens its first
// connection.

#include "Database.h"

#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace vorn::detail {

class SqliteStatement;

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(std::string const& path);
  ~SqliteConnection() override;

  void notify(char const*, std::string const&) override {}
  void notify_each(char const*, StatementText, int64_t) override {}
  void keep_private() override;
  void exec(char const* sql) override;
  int64_t last_insert_id() override;
  int changes() const override;
  Version version() override;
  void begin_write() override;
  void begin_read() override;
  void commit() override;
  void rollback() noexcept override;
  bool ready_for_pool() override;
  int schema_version() override;
  void set_schema_version(int version) override;
  void exec_schema(char const* sql) override { exec(sql); }
  PreparedStatement& prepared(StatementText sql) override;

  sqlite3* handle() const { return _db; }
  // Throws the Failure that fits the SQLite result code.
  [[noreturn]] void fail(int code, char const* during) const;

 private:
  std::string _path;
  sqlite3* _db = nullptr;
  std::unordered_map<StatementText, std::unique_ptr<SqliteStatement>, StatementText::Hash> _statements;
};

}  // namespace vorn::detail
