// The real pelorin-service program on a private PostgreSQL: its TLS pair, its transport's limits
// and deadlines, its stop, its settings.

#include "ServiceTest.h"

#include <vorn/service.h>
#include <vorn/status.h>

#include <boost/json.hpp>

#include "Calls.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace service_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

unsigned mode_of(fs::path const& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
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

// A thread of a running process as the system shows it.
struct ShownThread {
  std::string name;
  int nice;
};

// The threads of process `pid`, from /proc/<pid>/task/*/stat: "tid (name) state ...", the nice value
// its 19th field.
std::vector<ShownThread> threads_of(pid_t pid) {
  std::vector<ShownThread> threads;
  std::error_code error;
  for (auto const& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "stat");
    std::string const stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto const open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;  // it ended meanwhile
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int number = 3; number < 19; ++number) rest >> field;
    ShownThread thread{stat.substr(open + 1, close - open - 1), 0};
    rest >> thread.nice;
    threads.push_back(thread);
  }
  return threads;
}

struct BulkNiceness {
  char const* name;
  std::vector<std::string> arguments;
  int added;  // to the nice value the service started with
};

class ServiceThreadsTest : public ServiceTest, public testing::WithParamInterface<BulkNiceness> {};

// When the processor is full, a health check or a poll gets a core ahead of the password checks,
// the file data and the calls that write: their threads run at a higher nice value than the I/O
// threads and the polls', which keep the one the service started with.
TEST_P(ServiceThreadsTest, runsTheBulkWorkAtAHigherNiceValueThanTheIoThreadsAndThePolls) {
  auto service = start(GetParam().arguments);
  ASSERT_TRUE(service->listening());
  // The service starts with the nice value of the thread that started it.
  errno = 0;
  int const own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  ASSERT_EQ(errno, 0);
  int const bulk = std::min(19, own + GetParam().added);
  std::map<std::string, std::set<int>> nices;  // by thread name
  // The service says it listens before its I/O threads start and take their names.
  ASSERT_TRUE(eventually(
      [&] {
        nices.clear();
        for (ShownThread const& thread : threads_of(service->pid())) nices[thread.name].insert(thread.nice);
        return nices.count("io") > 0;
      },
      "the I/O threads show"));
  for (std::string name : {"io", "poll", "quick", "slow", "upload"}) {
    std::set<int> const expected{name == "io" || name == "poll" ? own : bulk};
    EXPECT_EQ(nices[name], expected) << name;
    nices.erase(name);
  }
  // The program's other threads (its first, the notification server's, the log's) keep its own.
  for (auto const& [name, values] : nices) EXPECT_EQ(values, std::set<int>{own}) << name;
  expect_clean_stop(*service);
}

INSTANTIATE_TEST_SUITE_P(ServiceTest, ServiceThreadsTest,
                         testing::Values(BulkNiceness{"byDefault", {}, 10},
                                         BulkNiceness{"alike", {"--bulk-niceness", "0"}, 0},
                                         BulkNiceness{"lowest", {"--bulk-niceness", "19"}, 19}),
                         [](testing::TestParamInfo<BulkNiceness> const& info) {
                           return std::string(info.param.name);
                         });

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
        BadSettings{"bulkNicenessPastTheLowest",
                    {"--database", "DATABASE", "--bulk-niceness", "20"},
                    "--bulk-niceness wants"},
        BadSettings{"bulkNicenessNotANumber",
                    {"--database", "DATABASE", "--bulk-niceness", "ten"},
                    "--bulk-niceness wants"},
        BadSettings{
            "unknownSetting", {"--database", "DATABASE", "--colour", "blue"}, "unknown setting --colour"}),
    [](testing::TestParamInfo<BadSettings> const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace service_test
