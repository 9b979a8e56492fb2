#include "PostgresStore.h"

#include "LoadedLibrary.h"

#include <libpq-fe.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

namespace vorn::detail {

namespace {

// Every libpq function this library calls. libpq is loaded at the first connection to a PostgreSQL
// store rather than linked: a program on SQLite never maps it nor the many libraries it needs.
#define VORN_PQ_FUNCTIONS(X) \
  X(clear)                   \
  X(cmdTuples)               \
  X(connectdb)               \
  X(errorMessage)            \
  X(exec)                    \
  X(execPrepared)            \
  X(finish)                  \
  X(freemem)                 \
  X(getisnull)               \
  X(getlength)               \
  X(getvalue)                \
  X(ntuples)                 \
  X(prepare)                 \
  X(resultErrorField)        \
  X(resultErrorMessage)      \
  X(resultStatus)            \
  X(setNoticeProcessor)      \
  X(status)                  \
  X(transactionStatus)       \
  X(unescapeBytea)

// Each member has the type of the header's declaration.
struct PqFunctions {
#define VORN_PQ_MEMBER(name) decltype(&PQ##name) name = nullptr;
  VORN_PQ_FUNCTIONS(VORN_PQ_MEMBER)
#undef VORN_PQ_MEMBER
};

struct LoadedPq {
  PqFunctions functions;
  std::string error;
};

// Loaded once per process, by the first connection; everything else runs on an open connection.
LoadedPq const& loaded_pq() {
  static LoadedPq const loaded = [] {
    LoadedPq pq;
#define VORN_PQ_SLOT(name) {"PQ" #name, &pq.functions.name},
    pq.error = load_library("libpq.so.5", "libpq", {VORN_PQ_FUNCTIONS(VORN_PQ_SLOT)});
#undef VORN_PQ_SLOT
    return pq;
  }();
  return loaded;
}

PqFunctions const& pq() { return loaded_pq().functions; }

// Type ids of the parameters the service binds (pg_type.h): numbers go typed, so that arithmetic
// on them keeps 64 bits; text goes untyped and takes the type of where it is used.
constexpr Oid kInt8 = 20;
constexpr Oid kFloat8 = 701;
constexpr Oid kBytea = 17;
constexpr Oid kUnknown = 0;

// Every writer holds the write lock (a transaction-level advisory lock) from its first statement to
// its end.
std::string const kBeginWrite = "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(write_lock_key) + ")";

// What SQLite offers and PostgreSQL lacks, made once per migration step so that the service's
// statements read the same on both: the case-insensitive collation of addresses and handles
// (ASCII and beyond), and instr().
constexpr char const* kCompatibility = R"sql(
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_collation WHERE collname = 'nocase') THEN
    CREATE COLLATION nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false);
  END IF;
END $$;
CREATE OR REPLACE FUNCTION instr(haystack TEXT, needle TEXT) RETURNS INTEGER
  LANGUAGE SQL IMMUTABLE STRICT AS 'SELECT strpos(haystack COLLATE "C", needle COLLATE "C")';
CREATE TABLE IF NOT EXISTS schema_info (version INTEGER NOT NULL);
)sql";

bool is_unavailable(std::string_view state) {
  // connection, resources, operator intervention, system errors; lock timeouts and conflicts
  for (std::string_view prefix : {"08", "53", "57", "58", "55P03", "40P01", "40001"})
    if (state.substr(0, prefix.size()) == prefix) return true;
  return false;
}

void drop_notices(void*, char const*) {}

}  // namespace

PostgresSql postgres_statement(std::string_view sql) {
  // SQLite's planner hint names one of its indexes; PostgreSQL's planner chooses on its own.
  // (A scan, not a regular expression: statements are prepared on many threads at once, and
  // libstdc++'s regular expressions share the locale's character cache between them.)
  std::string statement(sql);
  constexpr std::string_view hint = " INDEXED BY ";
  for (std::size_t at = statement.find(hint); at != std::string::npos; at = statement.find(hint, at)) {
    std::size_t end = at + hint.size();
    while (end < statement.size() &&
           (std::isalnum(static_cast<unsigned char>(statement[end])) || statement[end] == '_'))
      ++end;
    statement.erase(at, end - at);
  }
  sql = statement;
  PostgresSql out;
  out.text.reserve(sql.size() + 16);
  int counted = 0;
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char const c = sql[i];
    if (quote != 0) {
      out.text += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out.text += c;
      continue;
    }
    if (c != '?') {
      out.text += c;
      continue;
    }
    std::size_t end = i + 1;
    while (end < sql.size() && sql[end] >= '0' && sql[end] <= '9') ++end;
    int number = ++counted;
    if (end > i + 1) std::from_chars(sql.data() + i + 1, sql.data() + end, number);
    out.text += '$' + std::to_string(number);
    out.parameters = std::max(out.parameters, number);
    i = end - 1;
  }
  return out;
}

namespace {

bool is_word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// `text` with each `from` made `to`, where it begins a word if it begins with a letter, and also ends
// one when `whole_word`: what the SQL names, never a part of a longer name.
std::string replace_words(std::string_view text, std::string_view from, std::string_view to,
                          bool whole_word) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, at)) {
    std::size_t const end = at + from.size();
    bool const begins = at == 0 || !is_word_character(from.front()) || !is_word_character(text[at - 1]);
    bool const ends = !whole_word || end == text.size() || !is_word_character(text[end]);
    if (!begins || !ends) {
      ++at;
      continue;
    }
    out.append(text.substr(done, at - done)).append(to);
    done = at = end;
  }
  return out.append(text.substr(done));
}

}  // namespace

std::string postgres_schema(std::string_view sql) {
  constexpr std::string_view identity = "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
  std::string text = replace_words(sql, "INTEGER PRIMARY KEY AUTOINCREMENT", identity, false);
  text = replace_words(text, "INTEGER PRIMARY KEY", identity, false);
  text = replace_words(text, "INTEGER", "BIGINT", true);
  text = replace_words(text, "REAL", "DOUBLE PRECISION", true);
  text = replace_words(text, "BLOB", "BYTEA", true);
  // WITHOUT ROWID closes a table's parentheses; PostgreSQL knows no such clause.
  return replace_words(text, ") WITHOUT ROWID", ")", false);
}

// PostgresStatement: runs whole at the first step and hands out the rows of its result.

class PostgresStatement final : public PreparedStatement {
 public:
  PostgresStatement(PostgresConnection& connection, char const* sql)
      : _connection(connection), _sql(postgres_statement(sql)) {
    _values.resize(_sql.parameters);
    _types.assign(_sql.parameters, kUnknown);
    _formats.assign(_sql.parameters, 0);
  }
  ~PostgresStatement() override { clear(); }

  void bind_integer(int index, int64_t value) override { set(index, std::to_string(value), kInt8); }
  void bind_real(int index, double value) override {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    set(index, std::string(buffer, end), kFloat8);
  }
  void bind_text(int index, std::string_view value) override { set(index, std::string(value), kUnknown); }
  void bind_null(int index) override {
    slot(index).reset();
    _types[index - 1] = kUnknown;
    _formats[index - 1] = 0;
  }
  void bind_blob(int index, void const* data, std::size_t size) override {
    set(index, std::string(static_cast<char const*>(data), size), kBytea);
    _formats[index - 1] = 1;
  }

  bool step() override {
    if (_result == nullptr) {
      std::vector<char const*> values(_values.size());
      std::vector<int> lengths(_values.size());
      for (std::size_t i = 0; i < _values.size(); ++i) {
        values[i] = _values[i] ? _values[i]->data() : nullptr;
        lengths[i] = _values[i] ? static_cast<int>(_values[i]->size()) : 0;
      }
      // Parsed and planned by the server once for each set of parameter types it is run with (a
      // null's type is left to the server): later runs on this connection send only the values.
      auto prepared = _prepared.find(_types);
      if (prepared == _prepared.end())
        prepared =
            _prepared.emplace(_types, _connection.prepare(_sql.text, _sql.parameters, _types.data())).first;
      _result = _connection.run_prepared(prepared->second, _sql.text, _sql.parameters, values.data(),
                                         lengths.data(), _formats.data());
      _row = -1;
    }
    ++_row;
    return _row < pq().ntuples(_result);
  }
  void reset() override {
    clear();
    for (auto& value : _values) value.reset();
  }

  bool is_null(int column) const override { return pq().getisnull(_result, _row, column) != 0; }
  int64_t integer(int column) const override {
    char const* value = pq().getvalue(_result, _row, column);
    if (value[0] == 't' && value[1] == 0) return 1;  // a boolean, as SQLite answers it
    if (value[0] == 'f' && value[1] == 0) return 0;
    char* end = nullptr;
    long long whole = std::strtoll(value, &end, 10);
    if (*end == '.' || *end == 'e' || *end == 'E') return static_cast<int64_t>(std::strtod(value, nullptr));
    return whole;
  }
  double real(int column) const override {
    return std::strtod(pq().getvalue(_result, _row, column), nullptr);
  }
  std::string text(int column) const override {
    return std::string(pq().getvalue(_result, _row, column),
                       static_cast<std::size_t>(pq().getlength(_result, _row, column)));
  }
  std::vector<unsigned char> blob(int column) const override {
    if (is_null(column)) return {};
    std::size_t size = 0;
    unsigned char* data = pq().unescapeBytea(
        reinterpret_cast<unsigned char const*>(pq().getvalue(_result, _row, column)), &size);
    if (data == nullptr) return {};
    std::vector<unsigned char> bytes(data, data + size);
    pq().freemem(data);
    return bytes;
  }

 private:
  std::optional<std::string>& slot(int index) {
    if (index < 1 || index > _sql.parameters)
      throw Failure(vorn::status::internal_error, "parameter " + std::to_string(index) + " out of range");
    return _values[index - 1];
  }
  void set(int index, std::string value, Oid type) {
    slot(index) = std::move(value);
    _types[index - 1] = type;
    _formats[index - 1] = 0;
  }
  void clear() {
    if (_result != nullptr) pq().clear(_result);
    _result = nullptr;
    _row = -1;
  }

  PostgresConnection& _connection;
  PostgresSql _sql;
  std::vector<std::optional<std::string>> _values;
  std::vector<Oid> _types;
  std::vector<int> _formats;
  // The server's name of the statement for each set of parameter types it was prepared with.
  std::map<std::vector<Oid>, std::string> _prepared;
  PGresult* _result = nullptr;
  int _row = -1;
};

// PostgresConnection

PostgresConnection::PostgresConnection(std::string const& conninfo) {
  if (!loaded_pq().error.empty()) throw Failure(vorn::status::service_unavailable, loaded_pq().error);
  _connection = pq().connectdb(conninfo.c_str());
  if (_connection == nullptr || pq().status(_connection) != CONNECTION_OK) {
    std::string const message = _connection ? pq().errorMessage(_connection) : "out of memory";
    pq().finish(_connection);
    _connection = nullptr;
    throw Failure(vorn::status::service_unavailable, "cannot reach the service database: " + message);
  }
  pq().setNoticeProcessor(_connection, drop_notices, nullptr);
  try {
    // As SQLite's busy timeout: a lock held longer makes the call answer -14.
    exec("SET lock_timeout = '5s'; SET client_min_messages = warning");
  } catch (...) {
    pq().finish(_connection);
    _connection = nullptr;
    throw;
  }
}

PostgresConnection::~PostgresConnection() {
  _statements.clear();
  pq().finish(_connection);
}

void PostgresConnection::fail(PGresult* result, std::string_view during) {
  char const* state = result ? pq().resultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = result ? pq().resultErrorMessage(result) : pq().errorMessage(_connection);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  std::string const code = state ? state : "";
  if (result) pq().clear(result);
  std::string const what = message + " [" + code + "] (" + std::string(during.substr(0, 200)) + ")";
  if (code.empty() || is_unavailable(code) || pq().status(_connection) != CONNECTION_OK)
    throw Failure(vorn::status::service_unavailable, "service database unavailable: " + what);
  if (code.substr(0, 2) == "23" || code.substr(0, 2) == "22")
    throw Failure(vorn::status::invalid_argument, "constraint: " + what);
  throw Failure(vorn::status::internal_error, "service database error: " + what);
}

std::string PostgresConnection::prepare(std::string const& sql, int count, unsigned const* types) {
  std::string name = "vorn_" + std::to_string(++_prepared_count);
  PGresult* result = pq().prepare(_connection, name.c_str(), sql.c_str(), count, types);
  if (result == nullptr || pq().resultStatus(result) != PGRES_COMMAND_OK) fail(result, sql);
  pq().clear(result);
  return name;
}

PGresult* PostgresConnection::run_prepared(std::string const& name, std::string const& sql, int count,
                                           char const* const* values, int const* lengths,
                                           int const* formats) {
  ++_statements_sent;
  PGresult* result = pq().execPrepared(_connection, name.c_str(), count, values, lengths, formats, 0);
  ExecStatusType const status = result ? pq().resultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) fail(result, sql);
  char const* changed = pq().cmdTuples(result);
  _changes = changed[0] ? std::atoi(changed) : 0;
  _own_changes += _changes;
  return result;
}

void PostgresConnection::exec(char const* sql) {
  ++_statements_sent;
  PGresult* result = pq().exec(_connection, sql);
  ExecStatusType const status = result ? pq().resultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) fail(result, sql);
  pq().clear(result);
}

void PostgresConnection::notify(char const* channel, std::string const& payload) {
  Statement wake(*this, "SELECT pg_notify(?, ?)");
  wake.with(std::string(channel), payload).step();
}

void PostgresConnection::notify_each(char const* channel, StatementText payloads, int64_t argument) {
  // The payloads' query inside the notification's: one round trip, however many rows it selects.
  Statement wake(*this, StatementText::lasting("SELECT pg_notify(?2, wake.payload) FROM (" +
                                               std::string(payloads.c_str()) + ") AS wake(payload)"));
  wake.with(argument, std::string(channel));
  while (wake.step()) {
  }
}

int64_t PostgresConnection::last_insert_id() {
  Statement query(*this, "SELECT lastval()");
  if (!query.step()) throw Failure(vorn::status::internal_error, "no row was inserted");
  return query.i64(0);
}

Connection::Version PostgresConnection::version() {
  // The snapshot names the next transaction id and those in flight: it moves on with every
  // transaction that wrote, committed or not, which is all a quiet poll needs to see.
  Statement query(*this, "SELECT pg_current_snapshot()::text");
  if (!query.step()) throw Failure(vorn::status::internal_error, "no snapshot");
  return Version{static_cast<int64_t>(std::hash<std::string>{}(query.text(0))), _own_changes};
}

void PostgresConnection::begin_write() { exec(kBeginWrite.c_str()); }

void PostgresConnection::begin_read() { exec("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY"); }

void PostgresConnection::commit() { exec("COMMIT"); }

void PostgresConnection::rollback() noexcept {
  if (PGresult* result = pq().exec(_connection, "ROLLBACK")) pq().clear(result);
}

bool PostgresConnection::ready_for_pool() {
  return pq().status(_connection) == CONNECTION_OK && pq().transactionStatus(_connection) == PQTRANS_IDLE;
}

int PostgresConnection::schema_version() {
  // Read from the catalog as of now, not through to_regclass: a name looked up without a lock is
  // answered from the session's cache, which still says "no such table" after another process
  // made the tables while this one waited for the write lock to make them too.
  Statement exists(
      *this,
      "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
      "ON n.oid = c.relnamespace WHERE c.relname = 'schema_info' AND n.nspname = current_schema())");
  if (!exists.step() || exists.i64(0) == 0) return 0;
  exists.reset();
  Statement query(*this, "SELECT COALESCE(MAX(version), 0) FROM schema_info");
  return query.step() ? static_cast<int>(query.i64(0)) : 0;
}

void PostgresConnection::set_schema_version(int version) {
  exec("DELETE FROM schema_info");
  Statement(*this, "INSERT INTO schema_info (version) VALUES (?)").with(version).run();
}

void PostgresConnection::exec_schema(char const* sql) {
  exec(kCompatibility);
  exec(postgres_schema(sql).c_str());
}

PreparedStatement& PostgresConnection::prepared(StatementText sql) {
  if (auto found = _statements.find(sql); found != _statements.end()) return *found->second;
  return *_statements.emplace(sql, std::make_unique<PostgresStatement>(*this, sql.c_str())).first->second;
}

std::unique_ptr<Connection> open_postgresql(std::string const& conninfo) {
  return std::make_unique<PostgresConnection>(conninfo);
}

}  // namespace vorn::detail
