#pragma once

// The store of the network service: a PostgreSQL 15 database through libpq. Statements are the
// service's one SQL text; what differs between the engines is named here (PostgresStore.cpp:
// placeholders, the schema's types, the compatibility objects, the write lock, the version).

#include "Database.h"

#include <string>
#include <string_view>
#include <unordered_map>

struct pg_conn;
struct pg_result;

namespace vorn::detail {

class PostgresStatement;

// The advisory lock that every writer of the database holds for its whole transaction, in every
// service process on it: writes are serialised as on SQLite (BEGIN IMMEDIATE), so a rule that reads
// and then writes in one transaction never loses another's update. Readers are never held up.
inline constexpr long long write_lock_key = 7984306052318621550;

// A statement of the service as PostgreSQL takes it: placeholders numbered its way (`?` counts up,
// `?N` keeps its number; text inside quotes is left alone) and SQLite's planner hints (INDEXED BY)
// left out. Also the number of parameters.
struct PostgresSql {
  std::string text;
  int parameters = 0;
};
PostgresSql postgres_statement(std::string_view sql);
// A script of the schema, as SQLite states it, in PostgreSQL's types.
std::string postgres_schema(std::string_view sql);

class PostgresConnection final : public Connection {
 public:
  explicit PostgresConnection(std::string const& conninfo);
  ~PostgresConnection() override;

  void notify(char const* channel, std::string const& payload) override;
  void notify_each(char const* channel, StatementText payloads, int64_t argument) override;
  void keep_private() override {}
  void exec(char const* sql) override;
  int64_t last_insert_id() override;
  int changes() const override { return _changes; }
  Version version() override;
  void begin_write() override;
  void begin_read() override;
  void commit() override;
  void rollback() noexcept override;
  bool ready_for_pool() override;
  int schema_version() override;
  void set_schema_version(int version) override;
  void exec_schema(char const* sql) override;
  PreparedStatement& prepared(StatementText sql) override;

  // Has the server parse and plan a statement for parameters of these types, kept for this
  // connection's life; answers its name. Throws as run_prepared does.
  std::string prepare(std::string const& sql, int count, unsigned const* types);
  // Runs a statement prepared on this connection with its parameters (text, or binary where
  // `formats` says so); the result is the caller's to clear. Throws the Failure that fits the
  // server's answer (`sql` names the statement in it).
  pg_result* run_prepared(std::string const& name, std::string const& sql, int count,
                          char const* const* values, int const* lengths, int const* formats);
  // The statements run so far, each one round trip (a statement's first run on a connection
  // prepares it first, in one more).
  int64_t statements_sent() const { return _statements_sent; }
  // The statements prepared on the server so far.
  int64_t statements_prepared() const { return _prepared_count; }

 private:
  [[noreturn]] void fail(pg_result* result, std::string_view during);

  pg_conn* _connection = nullptr;
  int _changes = 0;
  int64_t _own_changes = 0;
  int64_t _statements_sent = 0;
  int64_t _prepared_count = 0;
  std::unordered_map<StatementText, std::unique_ptr<PostgresStatement>, StatementText::Hash> _statements;
};

}  // namespace vorn::detail
