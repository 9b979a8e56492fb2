// The real pelorin-service program on a private PostgreSQL: its TLS pair, its transport's limits
// and deadlines, its stop, its settings.

#include <test_service/ServiceProcess.h>
#include "Client.h"

#include <test_postgres/Cluster.h>
#include <test_wait/WaitUntil.h>
#include <vorn/service.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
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
