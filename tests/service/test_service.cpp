// The real pelorin-service program on a private PostgreSQL: its TLS pair, its transport's limits
// and deadlines, its work off the I/O threads, its sign-in throttle, its stop, its settings.

#include <test_service/ServiceProcess.h>
#include "Client.h"

#include <test_postgres/Cluster.h>
#include <test_wait/WaitUntil.h>
#include <vorn/service.h>
#include <vorn/status.h>

#include <boost/json.hpp>

#include "Calls.h"
#include "PostgresStore.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace service_test {
namespace {

using test_service::ServiceProcess;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;

class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string folder = (fs::temp_directory_path() / "pelorin-service-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    _folder = folder;
    _database = test_postgres::Cluster::shared().create_database();
  }
  void TearDown() override { fs::remove_all(_folder); }

  fs::path data_folder() const { return _folder / "data"; }

  std::vector<std::string> arguments(std::vector<std::string> more = {}) const {
    std::vector<std::string> words{"--database",           _database,  "--data-folder",
                                   data_folder().string(), "--listen", "127.0.0.1:0"};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  }

  // A started service; the test fails at once if it does not listen.
  std::unique_ptr<ServiceProcess> start(std::vector<std::string> more = {}) {
    auto service = std::make_unique<ServiceProcess>(arguments(std::move(more)));
    EXPECT_TRUE(service->listening()) << "the service did not start: " << service->errors();
    return service;
  }

  static void expect_clean_stop(ServiceProcess& service) {
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0) << service.errors();
    EXPECT_NE(service.errors().find("stopped"), std::string::npos) << service.errors();
  }

  static void expect_health(Client& client) {
    Response response;
    ASSERT_FALSE(client.request("GET", "/v1/health", response));
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(response[beast::http::field::cache_control], "no-store");
  }

  fs::path _folder;
  std::string _database;
};

unsigned mode_of(fs::path const& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Waits for a condition outside the test's control (the service, a socket), looking every few ms.
testing::AssertionResult eventually(std::function<bool()> const& condition, std::string_view what) {
  return test_wait::waitUntil(condition, std::chrono::seconds(30), what,
                              [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
}

// The service's log is written by a thread of its own: a line shows up a moment after its event.
testing::AssertionResult logged(ServiceProcess const& service, std::string const& text) {
  if (service.logged(text)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the log never said: " << text;
}

TEST_F(ServiceTest, keepsItsGeneratedPairAndPresentsIt) {
  std::string first_fingerprint;
  {
    auto service = start();
    ASSERT_TRUE(service->listening());
    first_fingerprint = service->fingerprint();
    EXPECT_EQ(first_fingerprint.size(), 32u * 3 - 1) << first_fingerprint;
    Client client;
    ASSERT_FALSE(client.connect(service->port()));
    EXPECT_EQ(client.presented_fingerprint(), first_fingerprint);
    expect_clean_stop(*service);
  }
  EXPECT_EQ(mode_of(data_folder()), 0700u);
  EXPECT_EQ(mode_of(data_folder() / "tls"), 0700u);
  EXPECT_EQ(mode_of(data_folder() / "tls" / "key.pem"), 0600u);

  auto again = start();
  ASSERT_TRUE(again->listening());
  EXPECT_EQ(again->fingerprint(), first_fingerprint);
  Client client;
  ASSERT_FALSE(client.connect(again->port()));
  EXPECT_EQ(client.presented_fingerprint(), first_fingerprint);
}

TEST_F(ServiceTest, answersOverTlsOnly) {
  auto service = start();
  ASSERT_TRUE(service->listening());
  Client client;
  ASSERT_FALSE(client.connect(service->port()));
  expect_health(client);
  expect_health(client);  // the same connection, kept alive

  // Plain HTTP on the TLS port: the handshake fails, and no HTTP answer comes back.
  asio::io_context io;
  beast::tcp_stream plain(io);
  plain.expires_after(std::chrono::seconds(30));
  std::string received;
  plain.async_connect(
      {asio::ip::make_address("127.0.0.1"), service->port()}, [&](boost::system::error_code error) {
        ASSERT_FALSE(error);
        static std::string const request = request_text("GET", "/v1/health");
        asio::async_write(plain, asio::buffer(request), [&](boost::system::error_code, std::size_t) {
          asio::async_read(plain, asio::dynamic_buffer(received),
                           [](boost::system::error_code, std::size_t) {});
        });
      });
  io.run();
  EXPECT_EQ(received.find("HTTP/"), std::string::npos) << received;
  EXPECT_TRUE(logged(*service, "refused 127.0.0.1: TLS handshake failed"));
}

struct Refusal {
  char const* name;
  std::string request;
  unsigned status;
  char const* logged;
};

TEST_F(ServiceTest, refusesOverlongAndMalformedRequestsWhileServingOthers) {
  // Secret-looking values that must never reach the log.
  std::string const token = "Authorization: Bearer sessiontokenthatmustnotbelogged";
  Refusal const refusals[] = {
      {"a header over 16 KiB",
       request_text("GET", "/v1/health", token + std::string(17 * 1024, 'x') + "\r\n"), 431,
       "a request header over 16384 bytes"},
      {"a body over the limit",
       request_text(
           "POST", "/v1/health",
           token + "\r\nContent-Length: " + std::to_string(vorn::service::largest_request_body + 1) + "\r\n"),
       413, "a request body over"},
      {"not HTTP", "NOT HTTP AT ALL\r\n\r\n", 400, "malformed HTTP"},
      {"a bad length", request_text("POST", "/v1/health", token + "\r\nContent-Length: twelve\r\n"), 400,
       "malformed HTTP"},
  };
  auto service = start();
  ASSERT_TRUE(service->listening());
  Client steady;
  ASSERT_FALSE(steady.connect(service->port()));
  expect_health(steady);
  for (Refusal const& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    Client hostile;
    ASSERT_FALSE(hostile.connect(service->port()));
    ASSERT_FALSE(hostile.send(refusal.request));
    Response response;
    ASSERT_FALSE(hostile.receive(response));
    EXPECT_EQ(response.result_int(), refusal.status);
    EXPECT_FALSE(response.keep_alive());
    EXPECT_TRUE(hostile.closed_by_service());
    EXPECT_TRUE(logged(*service, std::string("refused 127.0.0.1: ") + refusal.logged));
    // The other client's connection is served all the while.
    expect_health(steady);
  }
  expect_clean_stop(*service);
  EXPECT_EQ(service->errors().find("sessiontoken"), std::string::npos) << service->errors();
}

TEST_F(ServiceTest, dropsSlowClientsAfterTheDeadlineWhileServingOthers) {
  auto service = start({"--request-deadline", "1"});
  ASSERT_TRUE(service->listening());
  // Silent before the handshake, silent after a part of a header, silent in a body.
  asio::io_context io;
  beast::tcp_stream silent(io);
  boost::system::error_code connected;
  silent.socket().connect({asio::ip::make_address("127.0.0.1"), service->port()}, connected);
  ASSERT_FALSE(connected) << connected.message();
  Client part_of_a_header, part_of_a_body;
  ASSERT_FALSE(part_of_a_header.connect(service->port()));
  ASSERT_FALSE(part_of_a_header.send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pelo"));
  ASSERT_FALSE(part_of_a_body.connect(service->port()));
  ASSERT_FALSE(
      part_of_a_body.send(request_text("POST", "/v1/health", "Content-Length: 100\r\n") + "only a part"));

  Client other;
  ASSERT_FALSE(other.connect(service->port()));
  expect_health(other);

  EXPECT_TRUE(part_of_a_header.closed_by_service());
  EXPECT_TRUE(part_of_a_body.closed_by_service());
  char byte;
  silent.expires_after(std::chrono::seconds(30));
  boost::system::error_code silent_end;
  silent.async_read_some(asio::buffer(&byte, 1),
                         [&](boost::system::error_code error, std::size_t) { silent_end = error; });
  io.run();
  EXPECT_TRUE(silent_end && silent_end != beast::error::timeout) << silent_end.message();
  EXPECT_TRUE(logged(*service, "dropped 127.0.0.1: no TLS handshake within the deadline"));
  EXPECT_TRUE(logged(*service, "dropped 127.0.0.1: a request not received within the deadline"));
  Client after;
  ASSERT_FALSE(after.connect(service->port()));
  expect_health(after);
}

TEST_F(ServiceTest, finishesTheRequestInFlightOnSigtermAndExits) {
  auto service = start();
  ASSERT_TRUE(service->listening());
  Client client;
  ASSERT_FALSE(client.connect(service->port()));
  // The service's "100 Continue" says that it has the request's header: the request is in flight.
  ASSERT_FALSE(
      client.send(request_text("POST", "/v1/health", "Content-Length: 10\r\nExpect: 100-continue\r\n")));
  Response interim;
  ASSERT_FALSE(client.receive(interim));
  ASSERT_EQ(interim.result_int(), 100u);

  service->signal(SIGTERM);
  EXPECT_TRUE(eventually(
      [&] {
        Client late;
        return late.connect(service->port()) == asio::error::connection_refused;
      },
      "a new connection is refused"));
  ASSERT_FALSE(client.send("0123456789"));
  Response response;
  ASSERT_FALSE(client.receive(response));
  EXPECT_EQ(response.result_int(), 405u);  // the handler's answer to POST /v1/health
  EXPECT_FALSE(response.keep_alive());
  EXPECT_TRUE(client.closed_by_service());
  EXPECT_EQ(service->wait(), 0) << service->errors();
  std::string const log = service->errors();
  EXPECT_NE(log.find("stopping"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
}

// Device ids as programs send them.
constexpr char const* test_device = "8f0e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr char const* other_device = "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5";

// A call as a program sends it: its JSON body and a device id.
std::string call_text(std::string const& call, std::string const& body, char const* device = test_device) {
  return "POST /v1/call/" + call + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pelorin-Device: " + device +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// A call (or, with `target`, another request) of the signed-in test device, with its session.
std::string session_call_text(std::string const& call, std::string const& body, std::string const& session,
                              std::string const& target = {}) {
  return "POST " + (target.empty() ? "/v1/call/" + call : target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pelorin-Device: " + test_device + "\r\nAuthorization: Bearer " +
         session + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string registration(std::string const& email, std::string const& password = "right-pass") {
  return R"({"fullname":"Ann Archer","email":")" + email + R"(","password":")" + password + "\"}";
}

std::string sign_in(std::string const& email, std::string const& password) {
  return R"({"email":")" + email + R"(","password":")" + password + "\"}";
}

bool has_status(Response const& response, int status) {
  return response.result_int() == 200 &&
         response.body().find("\"status\":" + std::to_string(status)) != std::string::npos;
}

// A call on a connection of its own, and its answer.
Response call(unsigned short port, std::string const& text, std::string const& from = {}) {
  Client client;
  Response response;
  EXPECT_FALSE(client.connect(port, from));
  EXPECT_FALSE(client.send(text));
  EXPECT_FALSE(client.receive(response));
  return response;
}

// Registers ann on the test device: her session, "" when the service refused.
std::string register_ann(unsigned short port) {
  Response const registered = call(port, call_text("register", registration("ann@example.com")));
  EXPECT_TRUE(has_status(registered, 1)) << registered.result_int() << " " << registered.body();
  boost::system::error_code malformed;
  boost::json::value const answer = boost::json::parse(registered.body(), malformed);
  auto const* session = answer.is_object() ? answer.as_object().if_contains("session") : nullptr;
  return session && session->is_string() ? std::string(session->as_string()) : std::string();
}

// Another session of the service's database, as an administrator's or a second program's would be.
class DatabaseSession {
 public:
  explicit DatabaseSession(std::string const& database) : _connection(PQconnectdb(database.c_str())) {}
  ~DatabaseSession() { PQfinish(_connection); }
  DatabaseSession(DatabaseSession const&) = delete;
  DatabaseSession& operator=(DatabaseSession const&) = delete;

  // Runs statements; says whether they succeeded.
  testing::AssertionResult run(std::string const& sql) {
    PGresult* result = PQexec(_connection, sql.c_str());
    ExecStatusType const status = PQresultStatus(result);
    PQclear(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return testing::AssertionSuccess();
    return testing::AssertionFailure() << sql << ": " << PQerrorMessage(_connection);
  }
  // Takes the write lock that every writer of every service process waits for, until release().
  testing::AssertionResult hold_write_lock() {
    return run("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(vorn::detail::write_lock_key) + ")");
  }
  testing::AssertionResult release_write_lock() { return run("COMMIT"); }
  // How many other sessions wait for an advisory lock.
  int waiting_for_a_lock() {
    return static_cast<int>(
        number("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted"));
  }
  // The first column of the first row of a query, as a number; -1 when there is none.
  double number(std::string const& sql) {
    PGresult* result = PQexec(_connection, sql.c_str());
    double const value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
                             ? std::atof(PQgetvalue(result, 0, 0))
                             : -1;
    PQclear(result);
    return value;
  }

 private:
  PGconn* _connection;
};

// The order in which answers come: each of `clients`' read by a thread of its own, numbered
// together with the answers that the test reads itself and counts (next()).
class AnswerOrder {
 public:
  explicit AnswerOrder(std::vector<std::unique_ptr<Client>>& clients) : _order(clients.size(), -1) {
    for (std::size_t i = 0; i < clients.size(); ++i)
      _readers.emplace_back([this, &clients, i] {
        Response response;
        if (!clients[i]->receive(response)) _order[i] = _answers++;
      });
  }
  ~AnswerOrder() { join(); }
  AnswerOrder(AnswerOrder const&) = delete;
  AnswerOrder& operator=(AnswerOrder const&) = delete;

  // The place of an answer the test read itself.
  int next() { return _answers++; }
  // The places of the clients' answers (-1: none came), once every one has come.
  std::vector<int> const& all() {
    join();
    return _order;
  }

 private:
  void join() {
    for (auto& reader : _readers)
      if (reader.joinable()) reader.join();
  }

  std::atomic<int> _answers = 0;
  std::vector<int> _order;
  std::vector<std::thread> _readers;
};

// A health check on a connection of its own; says whether it was answered 200.
bool healthy(unsigned short port) {
  Client client;
  Response response;
  return !client.connect(port) && !client.request("GET", "/v1/health", response) &&
         response.result_int() == 200u;
}

TEST_F(ServiceTest, answersHealthWhileRegistrationsWaitForTheDatabase) {
  auto service = start();
  ASSERT_TRUE(service->listening());
  // The database opened and migrated before its write lock is taken.
  ASSERT_TRUE(has_status(call(service->port(), call_text("register", registration("first@example.com"))), 1));
  DatabaseSession other(_database);
  ASSERT_TRUE(other.hold_write_lock());
  // More registrations than the service has I/O threads, each waiting for the lock.
  int const io_threads = static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
  std::vector<std::unique_ptr<Client>> registering;
  for (int i = 0; i < io_threads + 4; ++i) {
    registering.push_back(std::make_unique<Client>());
    ASSERT_FALSE(registering.back()->connect(service->port()));
    ASSERT_FALSE(registering.back()->send(
        call_text("register", registration("waiting" + std::to_string(i) + "@example.com"))));
  }
  ASSERT_TRUE(eventually([&] { return other.waiting_for_a_lock() >= io_threads; },
                         "the registrations wait for the write lock"));
  // The order in which the answers come: the registrations' only once the lock is given up or
  // their wait for it ends.
  AnswerOrder order(registering);
  EXPECT_TRUE(healthy(service->port()));
  int const health_order = order.next();
  EXPECT_EQ(health_order, 0) << "the health check was answered after " << health_order << " registrations";
  EXPECT_TRUE(other.release_write_lock());
  for (int registration_order : order.all()) EXPECT_GT(registration_order, health_order);
}

// Sign-ins that fill their lane (each waiting for the write lock that another session holds) hold
// neither a health check nor a poll behind them.
TEST_F(ServiceTest, answersHealthAndPollsWhileSignInsFillTheirLane) {
  auto service = start();
  ASSERT_TRUE(service->listening());
  std::string const session = register_ann(service->port());
  ASSERT_FALSE(session.empty());
  std::string const poll = session_call_text("", R"({"seq":0})", session, "/v1/poll");
  ASSERT_TRUE(has_status(call(service->port(), poll), 1));
  DatabaseSession other(_database);
  ASSERT_TRUE(other.hold_write_lock());
  // More sign-ins than the service has threads for the work that blocks, each from an address of
  // its own: those that have a thread wait for the lock, the others for a thread.
  constexpr int signing_in = 72;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < signing_in; ++i) {
    clients.push_back(std::make_unique<Client>());
    ASSERT_FALSE(clients.back()->connect(service->port(), "127.0.1." + std::to_string(10 + i)));
    ASSERT_FALSE(
        clients.back()->send(call_text("login", sign_in("ann@example.com", "right-pass"), other_device)));
  }
  ASSERT_TRUE(
      eventually([&] { return other.waiting_for_a_lock() >= 16; }, "the sign-ins wait for the write lock"));
  AnswerOrder order(clients);
  EXPECT_TRUE(healthy(service->port()));
  int const health_order = order.next();
  Response const polled = call(service->port(), poll);
  int const poll_order = order.next();
  EXPECT_TRUE(has_status(polled, 1)) << polled.result_int() << " " << polled.body();
  EXPECT_EQ(health_order, 0) << "the health check was answered after " << health_order << " sign-ins";
  EXPECT_EQ(poll_order, 1) << "the poll was answered after " << poll_order - 1 << " sign-ins";
  EXPECT_TRUE(other.release_write_lock());
  for (int sign_in_order : order.all()) EXPECT_GT(sign_in_order, poll_order);
}

// A poll reads what the device's state holds and what the database says: it is answered while
// another request of the same device (a record of its transfer) waits for the write lock.
TEST_F(ServiceTest, answersAPollWhileARecordOfTheSameDeviceWaitsForTheDatabase) {
  auto service = start();
  ASSERT_TRUE(service->listening());
  std::string const session = register_ann(service->port());
  ASSERT_FALSE(session.empty());
  Response const created =
      call(service->port(),
           session_call_text("create_link_transaction",
                             R"({"message":"","screenshot":false,"manifest":{"entries":[{"path":"note.txt",)"
                             R"("dir":false,"size":5,"source":"/home/ann/note.txt","mtime":0}]}})",
                             session));
  ASSERT_TRUE(has_status(created, 1)) << created.body();
  int64_t const id = boost::json::parse(created.body()).as_object().at("id").to_number<int64_t>();
  std::string const poll = session_call_text("", R"({"seq":0})", session, "/v1/poll");
  ASSERT_TRUE(has_status(call(service->port(), poll), 1));

  DatabaseSession other(_database);
  ASSERT_TRUE(other.hold_write_lock());
  std::vector<std::unique_ptr<Client>> recording;
  recording.push_back(std::make_unique<Client>());
  ASSERT_FALSE(recording.back()->connect(service->port()));
  ASSERT_FALSE(recording.back()->send(session_call_text(
      "transfer_failed", R"({"id":)" + std::to_string(id) + R"(,"why":"stopped","source_missing":false})",
      session)));
  ASSERT_TRUE(
      eventually([&] { return other.waiting_for_a_lock() >= 1; }, "the record waits for the write lock"));
  AnswerOrder order(recording);
  Response const polled = call(service->port(), poll);
  int const poll_order = order.next();
  EXPECT_TRUE(has_status(polled, 1)) << polled.result_int() << " " << polled.body();
  EXPECT_EQ(poll_order, 0) << "the poll was answered after the record, once its wait for the lock ended";
  // The device is told to ask again: its state's work was under way when the poll was answered.
  EXPECT_NE(polled.body().find("\"more\":true"), std::string::npos) << polled.body();
  EXPECT_TRUE(other.release_write_lock());
  EXPECT_GT(order.all()[0], poll_order);
}

// The leases of the devices whose notification connections are live are renewed while another
// session holds the write lock: a lease still running decides nothing.
TEST_F(ServiceTest, renewsTheLeasesOfConnectedDevicesWhileAnotherSessionHoldsTheWriteLock) {
  vorn::service::Api api({_database, data_folder().string(), "https://127.0.0.1", 30});
  vorn::service::Request registering{
      "POST", "/v1/call/register", "", test_device, "127.0.0.1", "", "", registration("ann@example.com")};
  vorn::service::Response const registered = api.handle(registering);
  ASSERT_EQ(registered.status, 200u) << registered.body;
  boost::json::object const answer = boost::json::parse(registered.body).as_object();
  ASSERT_EQ(answer.at("status").to_number<int>(), 1) << registered.body;
  std::string const session = answer.at("session").as_string().c_str();
  DatabaseSession other(_database);
  std::string const lease = "SELECT expires FROM owner_leases";
  double const taken = other.number(lease);
  ASSERT_GT(taken, 0);

  ASSERT_TRUE(other.hold_write_lock());
  EXPECT_NO_THROW(api.keep_present({{session, test_device}}));
  EXPECT_GT(other.number(lease), taken);
  EXPECT_TRUE(other.release_write_lock());
}

// A database server that takes connections and never answers: the requests that need it wait, a
// health check does not.
TEST_F(ServiceTest, answersHealthWhileTheDatabaseDoesNotAnswer) {
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::atomic<int> connections = 0;
  std::vector<asio::ip::tcp::socket> held;
  std::thread taking([&] {
    for (;;) {
      boost::system::error_code error;
      asio::ip::tcp::socket socket = silent.accept(error);
      if (error) return;
      held.push_back(std::move(socket));
      ++connections;
    }
  });
  _database = "host=127.0.0.1 port=" + std::to_string(silent.local_endpoint().port()) + " dbname=none";
  {
    auto service = start();
    ASSERT_TRUE(service->listening());
    Client registering;
    ASSERT_FALSE(registering.connect(service->port()));
    ASSERT_FALSE(registering.send(call_text("register", registration("ann@example.com"))));
    // One connection is the listener's of the service's notices, the other the registration's.
    ASSERT_TRUE(eventually([&] { return connections >= 2; }, "the registration waits for the database"));
    EXPECT_TRUE(healthy(service->port()));
  }
  ::shutdown(silent.native_handle(), SHUT_RDWR);
  taking.join();
}

struct LargeBody {
  char const* name;
  std::string header;  // declaring the body, which never comes
};

// A POST's header as a program of the test device sends it, with more fields.
std::string post_header(std::string const& target, std::string const& more_headers) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pelorin-Device: " + test_device + "\r\n" +
         more_headers + "\r\n";
}

TEST_F(ServiceTest, refusesTheDeclaredLargeBodiesOfStrangersBeforeReadingThem) {
  std::string const nine_mib =
      "Content-Length: " + std::to_string(vorn::service::largest_request_body) + "\r\n";
  LargeBody const bodies[] = {
      {"a sign-in", post_header("/v1/call/login", nine_mib)},
      {"a call without a session", post_header("/v1/call/current_user", nine_mib)},
      {"an upload with a forged session",
       post_header("/v1/upload?id=1", "Authorization: Bearer forgedsession\r\n" + nine_mib)},
      {"a call with a forged session",
       post_header("/v1/call/current_user",
                   "Authorization: Bearer forgedsession\r\nContent-Length: 1048576\r\n")},
  };
  auto service = start();
  ASSERT_TRUE(service->listening());
  std::string const ann = register_ann(service->port());
  ASSERT_FALSE(ann.empty());
  std::string const session = "Authorization: Bearer " + ann + "\r\n";
  // An open session's upload step, but of a transfer that is not the device's to send.
  LargeBody const not_planned{"an upload of another's transfer",
                              post_header("/v1/upload?id=7", session + nine_mib)};
  for (LargeBody const& body : {bodies[0], bodies[1], bodies[2], bodies[3], not_planned}) {
    SCOPED_TRACE(body.name);
    Client stranger;
    ASSERT_FALSE(stranger.connect(service->port()));
    // The header and one byte of the body: the answer comes without the rest.
    ASSERT_FALSE(stranger.send(body.header + "{"));
    Response response;
    ASSERT_FALSE(stranger.receive(response));
    EXPECT_EQ(response.result_int(), 413u);
    EXPECT_TRUE(stranger.closed_by_service());
  }
  EXPECT_TRUE(logged(*service, "refused 127.0.0.1: a request body of " +
                                   std::to_string(vorn::service::largest_request_body) +
                                   " bytes that it may not send"));
  // The open session's call may bring a large body.
  std::string const large(1 << 20, ' ');
  Client device;
  ASSERT_FALSE(device.connect(service->port()));
  ASSERT_FALSE(device.send(post_header("/v1/call/devices", session + "Content-Length: " +
                                                               std::to_string(large.size() + 2) + "\r\n") +
                           large + "{}"));
  Response response;
  ASSERT_FALSE(device.receive(response));
  EXPECT_EQ(response.result_int(), 200u) << response.body();
}

TEST_F(ServiceTest, answersBusyPastTheConnectionsOfOneAddress) {
  auto service = start();
  ASSERT_TRUE(service->listening());
  // The connections one address may have, each in the middle of a request's header. Each was
  // answered a first request, so the service counts it before the next comes (it counts a
  // connection when its first request begins, and it may begin them in any order).
  constexpr int allowed = 256;
  std::vector<std::unique_ptr<Client>> holding;
  for (int i = 0; i < allowed; ++i) {
    holding.push_back(std::make_unique<Client>());
    ASSERT_FALSE(holding.back()->connect(service->port(), "127.0.0.2")) << i;
    Response first;
    ASSERT_FALSE(holding.back()->request("GET", "/v1/health", first)) << i;
    ASSERT_EQ(first.result_int(), 200u) << i;
    ASSERT_FALSE(holding.back()->send("GET /v1/health HTTP/1.1\r\n")) << i;
  }
  auto health_from = [&](std::string const& address) {
    Client client;
    Response response;
    EXPECT_FALSE(client.connect(service->port(), address));
    EXPECT_FALSE(client.request("GET", "/v1/health", response));
    return response;
  };
  // One more from that address is told to come back; another address is served.
  Response const refused = health_from("127.0.0.2");
  EXPECT_EQ(refused.result_int(), 503u);
  EXPECT_EQ(refused[boost::beast::http::field::retry_after], "1");
  EXPECT_EQ(health_from("127.0.0.3").result_int(), 200u);
  EXPECT_TRUE(logged(*service, "refused 127.0.0.2: over 256 connections from its address"));
  // Once one of them ends, the address is served again.
  holding.pop_back();
  EXPECT_TRUE(eventually([&] { return health_from("127.0.0.2").result_int() == 200u; },
                         "a connection of the address is served again"));
}

// Every call a program makes is one the service answers, and no other name is a call.
TEST_F(ServiceTest, knowsEveryDescribedCallAndNoOther) {
  auto service = start();
  ASSERT_TRUE(service->listening());
  boost::mp11::mp_for_each<vorn::calls::All>([&](auto described) {
    std::string const name = decltype(described)::name;
    EXPECT_NE(call(service->port(), call_text(name, "{}")).result_int(), 404u) << name;
  });
  for (char const* name : {"no_such_call", "Login", "user_by_id/", "poll", ""})
    EXPECT_EQ(call(service->port(), call_text(name, "{}")).result_int(), 404u) << name;
  // A known call whose arguments are misshapen is refused whole, not answered.
  EXPECT_EQ(call(service->port(), call_text("user_by_id", R"({"id":"seven"})")).result_int(), 400u);
  EXPECT_EQ(call(service->port(), call_text("users_search", R"({"query":"ann"})")).result_int(), 400u);
}

TEST_F(ServiceTest, countsNoFailureOfTheServiceAsAFailedSignIn) {
  auto service = start();
  ASSERT_TRUE(service->listening());
  ASSERT_TRUE(has_status(call(service->port(), call_text("register", registration("ann@example.com"))), 1));
  // Every new session fails to be stored, as on a database that fails its writes.
  DatabaseSession other(_database);
  ASSERT_TRUE(
      other.run("CREATE FUNCTION refuse_session() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                "'the disk is full'; END $$ LANGUAGE plpgsql; CREATE TRIGGER failing BEFORE INSERT ON "
                "sessions FOR EACH ROW EXECUTE FUNCTION refuse_session()"));
  // Ann signs in on another device of hers.
  std::string const right = call_text("login", sign_in("ann@example.com", "right-pass"), other_device);
  for (int attempt = 0; attempt < 12; ++attempt) {
    Response const failed = call(service->port(), right);
    EXPECT_EQ(failed.result_int(), 200u) << attempt;
    EXPECT_FALSE(has_status(failed, 1)) << attempt << " " << failed.body();
  }
  ASSERT_TRUE(other.run("DROP TRIGGER failing ON sessions"));
  Response const signed_in = call(service->port(), right);
  EXPECT_TRUE(has_status(signed_in, 1)) << signed_in.result_int() << " " << signed_in.body();
}

TEST_F(ServiceTest, letsAtMostTheLimitOfABurstOfWrongPasswordsBeChecked) {
  auto first = start();
  auto second = start();
  ASSERT_TRUE(first->listening() && second->listening());
  ASSERT_TRUE(has_status(call(first->port(), call_text("register", registration("ann@example.com"))), 1));
  // Forty guesses at once from forty addresses, spread over two service processes.
  std::vector<std::unique_ptr<Client>> guessers;
  for (int i = 0; i < 40; ++i) {
    guessers.push_back(std::make_unique<Client>());
    ASSERT_FALSE(
        guessers.back()->connect((i % 2 ? first : second)->port(), "127.0.0." + std::to_string(10 + i)));
  }
  for (auto& guesser : guessers)
    ASSERT_FALSE(guesser->send(call_text("login", sign_in("ann@example.com", "wrong-pass"))));
  int checked = 0, throttled = 0;
  for (auto& guesser : guessers) {
    Response response;
    ASSERT_FALSE(guesser->receive(response));
    if (has_status(response, vorn::status::wrong_credentials)) ++checked;
    if (response.result_int() == 429u) ++throttled;
  }
  EXPECT_EQ(checked, 10);
  EXPECT_EQ(throttled, 30);
}

// Two processes come up on a new, empty database, and their first requests both find it without
// tables: one makes them while the other waits for it, and neither fails for it.
TEST_F(ServiceTest, twoProcessesOnANewDatabaseBothMakeItReadyAndServe) {
  auto first = start();
  auto second = start();
  ASSERT_TRUE(first->listening() && second->listening());
  // Their first requests meet at the write lock, each having found no tables before it.
  DatabaseSession other(_database);
  ASSERT_TRUE(other.hold_write_lock());
  Client ann, bob;
  ASSERT_FALSE(ann.connect(first->port()));
  ASSERT_FALSE(bob.connect(second->port()));
  ASSERT_FALSE(ann.send(call_text("register", registration("ann@example.com"))));
  ASSERT_FALSE(bob.send(call_text("register", registration("bob@example.com"), other_device)));
  ASSERT_TRUE(eventually([&] { return other.waiting_for_a_lock() >= 2; }, "both wait for the write lock"));
  ASSERT_TRUE(other.release_write_lock());
  Response answer;
  ASSERT_FALSE(ann.receive(answer));
  EXPECT_TRUE(has_status(answer, 1)) << answer.result_int() << " " << answer.body() << first->errors();
  ASSERT_FALSE(bob.receive(answer));
  EXPECT_TRUE(has_status(answer, 1)) << answer.result_int() << " " << answer.body() << second->errors();
}

// Behind a balancer every user signs in from its address: sign-ins under way are not failures,
// so a burst of right passwords from one address is never refused, on one process or two.
TEST_F(ServiceTest, refusesNoneOfABurstOfRightPasswordsFromOneAddress) {
  auto first = start();
  auto second = start();
  ASSERT_TRUE(first->listening() && second->listening());
  ASSERT_TRUE(has_status(call(first->port(), call_text("register", registration("ann@example.com"))), 1));
  std::vector<std::unique_ptr<Client>> signing_in;
  std::vector<std::string> devices;
  for (int i = 0; i < 30; ++i) {
    signing_in.push_back(std::make_unique<Client>());
    ASSERT_FALSE(signing_in.back()->connect((i % 2 ? first : second)->port(), "127.0.0.9"));
    devices.push_back("8f0e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a" + std::to_string(10 + i));
  }
  for (int i = 0; i < 30; ++i)
    ASSERT_FALSE(signing_in[i]->send(
        call_text("login", sign_in("ann@example.com", "right-pass"), devices[i].c_str())));
  int signed_in = 0;
  for (auto& client : signing_in) {
    Response response;
    ASSERT_FALSE(client->receive(response));
    EXPECT_TRUE(has_status(response, 1)) << response.result_int() << " " << response.body();
    signed_in += has_status(response, 1) ? 1 : 0;
  }
  EXPECT_EQ(signed_in, 30);
}

struct BadSettings {
  char const* name;
  std::vector<std::string> arguments;  // beside --data-folder and --listen
  char const* message;
};

class ServiceSettingsTest : public ServiceTest, public testing::WithParamInterface<BadSettings> {};

TEST_P(ServiceSettingsTest, refusesToStartWithExitStatus2) {
  fs::path const not_pem = _folder / "not-pem.pem";
  std::ofstream(not_pem) << "not a certificate\n";
  std::vector<std::string> words{"--data-folder", data_folder().string(), "--listen", "127.0.0.1:0"};
  for (std::string word : GetParam().arguments) {
    if (word == "DATABASE") word = _database;
    if (word == "NOT_PEM") word = not_pem.string();
    words.push_back(word);
  }
  ServiceProcess service(words);
  EXPECT_FALSE(service.listening());
  EXPECT_EQ(service.wait(), 2);
  EXPECT_NE(service.errors().find(GetParam().message), std::string::npos) << service.errors();
}

INSTANTIATE_TEST_SUITE_P(
    ServiceTest, ServiceSettingsTest,
    testing::Values(
        BadSettings{"noDatabase", {}, "--database is required"},
        BadSettings{
            "missingCertificate",
            {"--database", "DATABASE", "--certificate", "/nonexistent/certificate.pem", "--key", "NOT_PEM"},
            "cannot read the certificate /nonexistent/certificate.pem"},
        BadSettings{"certificateNotPem",
                    {"--database", "DATABASE", "--certificate", "NOT_PEM", "--key", "NOT_PEM"},
                    "no PEM certificate in"},
        BadSettings{
            "certificateWithoutKey", {"--database", "DATABASE", "--certificate", "NOT_PEM"}, "go together"},
        BadSettings{"zeroDeadline",
                    {"--database", "DATABASE", "--request-deadline", "0"},
                    "--request-deadline wants"},
        BadSettings{
            "unknownSetting", {"--database", "DATABASE", "--colour", "blue"}, "unknown setting --colour"}),
    [](testing::TestParamInfo<BadSettings> const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace service_test
