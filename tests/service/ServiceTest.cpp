/*
 * Composes raw HTTP/1.1 requests, sends them and reads the answers, and works on the service's
 * database from the side. The JSON builders feed the request builders, whose text call() sends on
 * a fresh connection; register_ann() takes that whole path and returns the session that
 * session_call_text() needs. Client's calls return an error, so false means success throughout.
 * While hold_write_lock() is in force, waiting_for_a_lock() shows whether writers have queued up
 * behind it. AnswerOrder's threads and the test draw from one atomic counter, so their places can
 * be compared.
 */
#include "ServiceTest.h"

#include <test_wait/WaitUntil.h>

#include <boost/json.hpp>

#include "PostgresStore.h"

#include <chrono>
#include <cstdlib>

namespace service_test {

testing::AssertionResult eventually(std::function<bool()> const& condition, std::string_view what) {
  return test_wait::waitUntil(condition, std::chrono::seconds(30), what,
                              [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
}

testing::AssertionResult logged(ServiceProcess const& service, std::string const& text) {
  if (service.logged(text)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the log never said: " << text;
}

std::string call_text(std::string const& call, std::string const& body, char const* device) {
  return "POST /v1/call/" + call + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pelorin-Device: " + device +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

std::string session_call_text(std::string const& call, std::string const& body, std::string const& session,
                              std::string const& target, char const* device) {
  // A non-empty target replaces the whole path, and `call` is then ignored.
  return "POST " + (target.empty() ? "/v1/call/" + call : target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pelorin-Device: " + device + "\r\nAuthorization: Bearer " +
         session + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string registration(std::string const& email, std::string const& password) {
  // The values are pasted in unescaped, so a quote or backslash in them would break the JSON.
  return R"({"fullname":"Ann Archer","email":")" + email + R"(","password":")" + password + "\"}";
}

std::string sign_in(std::string const& email, std::string const& password) {
  return R"({"email":")" + email + R"(","password":")" + password + "\"}";
}

bool has_status(Response const& response, int status) {
  // The body is searched as text, so the answer must be compact JSON with no blank after the
  // colon.
  return response.result_int() == 200 &&
         response.body().find("\"status\":" + std::to_string(status)) != std::string::npos;
}

Response call(unsigned short port, std::string const& text, std::string const& from) {
  Client client;
  Response response;
  EXPECT_FALSE(client.connect(port, from));
  EXPECT_FALSE(client.send(text));
  EXPECT_FALSE(client.receive(response));
  return response;
}

std::string register_ann(unsigned short port) {
  Response const registered = call(port, call_text("register", registration("ann@example.com")));
  EXPECT_TRUE(has_status(registered, 1)) << registered.result_int() << " " << registered.body();
  boost::system::error_code malformed;
  // With an error code given, parse() does not throw on a malformed body but yields null, which
  // ends as "" below.
  boost::json::value const answer = boost::json::parse(registered.body(), malformed);
  auto const* session = answer.is_object() ? answer.as_object().if_contains("session") : nullptr;
  return session && session->is_string() ? std::string(session->as_string()) : std::string();
}

bool healthy(unsigned short port) {
  Client client;
  Response response;
  // No EXPECT here, so a refused connection is just false and the check can be repeated while the
  // service is down.
  return !client.connect(port) && !client.request("GET", "/v1/health", response) &&
         response.result_int() == 200u;
}

// DatabaseSession

testing::AssertionResult DatabaseSession::run(std::string const& sql) {
  PGresult* result = PQexec(_connection, sql.c_str());
  ExecStatusType const status = PQresultStatus(result);
  PQclear(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return testing::AssertionSuccess();
  return testing::AssertionFailure() << sql << ": " << PQerrorMessage(_connection);
}

testing::AssertionResult DatabaseSession::hold_write_lock() {
  // The lock lasts as long as its transaction; without BEGIN it would be released as soon as this
  // statement ended.
  return run("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(vorn::detail::write_lock_key) + ")");
}

int DatabaseSession::waiting_for_a_lock() {
  return static_cast<int>(
      number("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted"));
}

double DatabaseSession::number(std::string const& sql) {
  PGresult* result = PQexec(_connection, sql.c_str());
  double const value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
                           ? std::atof(PQgetvalue(result, 0, 0))
                           : -1;
  // PQgetvalue points into the result, so the number is converted before this frees it.
  PQclear(result);
  return value;
}

// AnswerOrder

AnswerOrder::AnswerOrder(std::vector<std::unique_ptr<Client>>& clients) : _order(clients.size(), -1) {
  // `_order` has its full size before a thread starts, and each thread writes only its own slot,
  // so no lock is needed. `clients` is held by reference and must stay unchanged until join().
  for (std::size_t i = 0; i < clients.size(); ++i)
    _readers.emplace_back([this, &clients, i] {
      Response response;
      // A failed receive takes no number: if client 1 answers, then the test calls next(), then
      // client 0 answers, all() gives {2, 0}.
      if (!clients[i]->receive(response)) _order[i] = _answers++;
    });
}

void AnswerOrder::join() {
  for (auto& reader : _readers)
    if (reader.joinable()) reader.join();
}

}  // namespace service_test
