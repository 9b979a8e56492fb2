/*
 * Reads the transfers table straight from PostgreSQL for the tests. Each question goes through
 * value(), which returns the first column of the first row as text, and the callers turn that into
 * a number.
 */
#include <test_service/Records.h>

#include <libpq-fe.h>

namespace test_service {

Records::Records(std::string const& connection) : db_(PQconnectdb(connection.c_str())) {}

Records::~Records() { PQfinish(db_); }

// nullopt stands for a failed query as well as for no row. A NULL in the column comes back as an
// empty string.
std::optional<std::string> Records::value(char const* sql, std::vector<std::string> const& values) {
  // A connection the database dropped (a restart) is made again.
  if (PQstatus(db_) != CONNECTION_OK) PQreset(db_);
  std::vector<char const*> parameters;
  // The pointers lead into values, which outlives the call. PQexecParams sends them apart from the
  // SQL text, as $1 and so on.
  for (std::string const& v : values) parameters.push_back(v.c_str());
  PGresult* result = PQexecParams(db_, sql, static_cast<int>(parameters.size()), nullptr, parameters.data(),
                                  nullptr, nullptr, 0);
  std::optional<std::string> found;
  if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0) found = PQgetvalue(result, 0, 0);
  PQclear(result);
  return found;
}

std::optional<int> Records::status(std::uint32_t transfer) {
  auto const found = value("SELECT status FROM transfers WHERE id = $1", {std::to_string(transfer)});
  return found ? std::optional<int>(std::stoi(*found)) : std::nullopt;
}

std::optional<std::int64_t> Records::uploaded(std::uint32_t transfer) {
  auto const found = value("SELECT uploaded FROM transfers WHERE id = $1", {std::to_string(transfer)});
  return found ? std::optional<std::int64_t>(std::stoll(*found)) : std::nullopt;
}

std::optional<std::int64_t> Records::downloaded(std::uint32_t transfer) {
  auto const found = value("SELECT downloaded FROM transfers WHERE id = $1", {std::to_string(transfer)});
  return found ? std::optional<std::int64_t>(std::stoll(*found)) : std::nullopt;
}

std::uint32_t Records::newestSent(std::uint32_t sender) {
  auto const found =
      value("SELECT coalesce(max(id), 0) FROM transfers WHERE sender_id = $1", {std::to_string(sender)});
  // max() over no rows is NULL, which coalesce makes 0, so a sender without transfers and a failed
  // query both give 0.
  return found ? static_cast<std::uint32_t>(std::stoul(*found)) : 0;
}

}  // namespace test_service
