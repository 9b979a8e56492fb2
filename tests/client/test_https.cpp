/*
 * Tests the HTTPS client, the remote calls built on it and the parsing of service addresses,
 * mostly against a TLS server in the same process. TestService records every request as a Seen and
 * sends back the Answer its handler picks, so a test scripts the peer and then compares both ends.
 * Trust comes from a pinned fingerprint or, without one, from the Authority certificate, which has
 * to be in place before the first test runs. Expected errors pass through failure_of, which turns
 * a thrown Failure into a status and a message to compare.
 */
#include "Database.h"
#include "Https.h"
#include "Remote.h"

#include <vorn/status.h>

#include <gtest/gtest.h>

#include <test_tls/Certificate.h>
#include <test_tls/TlsServer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vorn::detail::Failure;
using vorn::detail::HttpsClient;
using vorn::detail::ServiceAddress;

// A certificate the system's authorities vouch for, as OpenSSL reads them: its default verify
// paths honour SSL_CERT_FILE, set here before any test starts a thread (getenv elsewhere).
class Authority : public testing::Environment {
 public:
  // Made once, on first use, so the file written in SetUp and the server in a test hold the same
  // certificate. A second make_certificate call would give one with another fingerprint.
  static test_tls::Certificate const& certificate() {
    static auto const certificate = test_tls::make_certificate("localhost");
    return certificate;
  }

  // The process id in the file name keeps test processes running side by side from overwriting or
  // removing each other's file.
  void SetUp() override {
    _file = std::filesystem::temp_directory_path() /
            ("pelorin-vorn-authority-" + std::to_string(::getpid()) + ".pem");
    // The stream is a temporary, so the file is flushed and closed before the variable points to
    // it.
    std::ofstream(_file) << certificate().certificate_pem;
    ::setenv("SSL_CERT_FILE", _file.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove(_file); }

 private:
  std::filesystem::path _file;
};

// Registered while globals are initialised, before the tests run. GoogleTest takes ownership and
// deletes it, so nothing here may.
testing::Environment* const authority = testing::AddGlobalTestEnvironment(new Authority);

// A request as the test service read it; header names in lower case.
struct Seen {
  // Keeps its ending "\r\n", which the expected strings therefore include.
  std::string request_line;
  std::map<std::string, std::string> headers;
  std::string body;
  // Counts from 1 within one service; two requests with the same number shared a connection.
  int connection = 0;
  // The name the client gave in the TLS handshake, not the one in its Host header.
  std::string server_name;
};

// What the test service sends back: raw bytes in place of an answer, nothing at all, or an answer
// after which it closes the connection (saying so or not), its body at once or a byte each `pace`
// (a slow link's).
struct Answer {
  unsigned status = 200;
  std::string body = "ok";
  bool say_close = false;
  bool close = false;
  bool silent = false;
  // When not empty it replaces the status line, headers and body, and the connection is closed
  // after it. A silent answer takes precedence over it.
  std::string raw;
  std::string more_headers;  // whole header lines, each ending in "\r\n"
  std::chrono::milliseconds pace{0};
};

// HTTP/1.1 over the support library's TLS server, enough for a client's requests: every request
// recorded, each answered by the handler.
class TestService {
 public:
  using Handler = std::function<Answer(Seen const&)>;

  // An empty handler is allowed and answers every request with 200 and "ok". The server's callback
  // holds this object's address, so the service must stay where it was built.
  TestService(test_tls::Certificate const& certificate, Handler handler,
              test_tls::TlsServer::Options options = {})
      : _handler(std::move(handler)),
        _server(
            certificate, [this](test_tls::TlsConnection& connection) { _serve(connection); }, options) {}

  std::uint16_t port() const { return _server.port(); }
  // Asks the server itself, because _connections counts only the connections that reached _serve.
  int connections() const { return _server.connections(); }
  // Returns a copy made under the lock, since a connection may still be adding to the list.
  std::vector<Seen> seen() const {
    std::lock_guard lock(_mutex);
    return _seen;
  }

 private:
  // Serves one connection, request after request, until the client closes it or an answer ends it.
  // It can run for several connections at once, hence the atomic counter and the mutex.
  void _serve(test_tls::TlsConnection& connection) {
    int const number = ++_connections;
    for (;;) {
      Seen seen;
      seen.connection = number;
      seen.server_name = connection.server_name();
      try {
        seen.request_line = connection.read_line();
      } catch (std::runtime_error const&) {
        return;  // the client closed a kept connection
      }
      {
        // Whatever arrives counts, even a request that never completes.
        std::lock_guard lock(_mutex);
        _seen.push_back(seen);
      }
      // Lines keep their "\r\n", so the empty line that ends the headers reads as exactly that.
      for (std::string line; (line = connection.read_line()) != "\r\n";) {
        auto const colon = line.find(':');
        auto name = line.substr(0, colon);
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Skips the colon and the space after it, and leaves out the line's ending. For "Host:
        // ab\r\n" the size is 10 and the colon is at 4, so two characters are taken from position
        // 6: "ab".
        seen.headers[name] = line.substr(colon + 2, line.size() - colon - 4);
      }
      // Only a body with a stated length is read; without that header it stays empty.
      if (seen.headers.contains("content-length"))
        seen.body = connection.read(std::stoul(seen.headers["content-length"]));
      {
        std::lock_guard lock(_mutex);
        _seen.back() = seen;
      }
      // The handler runs without the lock, so one that blocks does not hold up seen() or other
      // connections.
      auto const answer = _handler ? _handler(seen) : Answer{};
      if (answer.silent) {
        // Keeps the connection open without a word, so it is the client's deadline or cut that
        // ends the exchange, not a closed connection.
        connection.wait_closed(20s);
        return;
      }
      if (!answer.raw.empty()) {
        connection.write(answer.raw);
        return;
      }
      // The length comes from the body itself, so the client can tell where the answer ends on a
      // connection that stays open.
      auto const head =
          "HTTP/1.1 " + std::to_string(answer.status) +
          " X\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n" +
          (answer.say_close ? "Connection: close\r\n" : "") + answer.more_headers + "\r\n";
      if (answer.pace == 0ms) {
        connection.write(head + answer.body);
      } else {
        connection.write(head);
        for (char const byte : answer.body) {
          // The pause comes before each byte, so the head arrives at once and even the first byte
          // of the body is late.
          std::this_thread::sleep_for(answer.pace);
          connection.write(std::string(1, byte));
        }
      }
      // Otherwise the loop goes back to wait for the next request on the same connection.
      if (answer.say_close || answer.close) return;
    }
  }

  Handler _handler;
  std::atomic<int> _connections{0};
  mutable std::mutex _mutex;
  std::vector<Seen> _seen;
  // Declared last, so it is built after the handler, the mutex and the records its callback uses,
  // and destroyed before them.
  test_tls::TlsServer _server;
};

std::string hex(std::vector<unsigned char> const& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  // The high four bits come first: 0x0a gives "0a", so a byte always takes two digits.
  for (auto const byte : bytes) text += {digits[byte >> 4], digits[byte & 15]};
  return text;
}

// Throws with the parser's own message, so a bad address in a test shows up there instead of as an
// empty optional.
ServiceAddress address_of(std::string const& url, std::string const& fingerprint = {}) {
  std::string error;
  auto address = vorn::detail::parse_service_address(url, fingerprint, error);
  if (!address) throw std::invalid_argument(error);
  return *address;
}

// The certificate names localhost, yet the default host is the numeric address: with a pin the
// fingerprint decides, not the name.
ServiceAddress pinned(TestService const& service, test_tls::Certificate const& certificate,
                      std::string host = "127.0.0.1") {
  return address_of("https://" + host + ":" + std::to_string(service.port()), hex(certificate.fingerprint()));
}

// The status and message of the Failure that `call` throws.
template <class Call>
std::pair<vorn_Status, std::string> failure_of(Call call) {
  // Only a Failure is caught; any other exception goes on to GoogleTest and fails the test. When
  // nothing is thrown, a failure is recorded and the caller goes on with a zero status and an
  // empty message.
  try {
    call();
  } catch (Failure const& failure) {
    return {failure.status, failure.what()};
  }
  ADD_FAILURE() << "no Failure thrown";
  return {};
}

class Https : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one has a certificate of its own.
  test_tls::Certificate const certificate = test_tls::make_certificate("localhost");
};

TEST_F(Https, pinnedRequestCarriesItsHeadersAndBodyBothWays) {
  TestService service(certificate,
                      [](Seen const&) { return Answer{.status = 201, .body = std::string("a\0\r\nb", 5)}; });
  HttpsClient client(pinned(service, certificate, "localhost"), {10s, 10s});
  // The length is given because the text contains a zero byte, at which the plain constructor
  // would stop. It is 7 bytes of JSON, 2 of line ending, the zero and "end": 13, the
  // content-length expected below.
  std::string const body("{\"x\":1}\r\n\0end", 13);

  auto const response = client.request("POST", "/v1/login?a=1", body, "application/json",
                                       {{"Authorization", "Bearer s3cret"}, {"X-Pelorin-Device", "dev-1"}});

  EXPECT_EQ(response.status, 201u);
  EXPECT_EQ(response.content_type, "text/plain");
  EXPECT_EQ(response.body, std::string("a\0\r\nb", 5));
  auto const seen = service.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request_line, "POST /v1/login?a=1 HTTP/1.1\r\n");
  EXPECT_EQ(seen[0].server_name, "localhost");
  EXPECT_EQ(seen[0].headers.at("host"), "localhost:" + std::to_string(service.port()));
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(seen[0].headers.at("content-length"), "13");
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer s3cret");
  EXPECT_EQ(seen[0].headers.at("x-pelorin-device"), "dev-1");
  EXPECT_EQ(seen[0].body, body);
}

TEST_F(Https, anotherCertificateThanThePinnedOneIsRefusedBeforeAnyRequest) {
  TestService service(certificate, {});
  // Has the same host name as the served certificate, so only the fingerprint can tell them apart.
  auto const other = test_tls::make_certificate("localhost");
  HttpsClient client(
      address_of("https://127.0.0.1:" + std::to_string(service.port()), hex(other.fingerprint())),
      {10s, 10s});

  auto const [status, message] = failure_of([&] { client.request("GET", "/v1/health", "", "", {}); });

  EXPECT_EQ(status, vorn::status::service_unavailable);
  // The message carries the fingerprint the service presented, not the pinned one, so a user can
  // compare it with the expected value.
  EXPECT_EQ(message, "the service's certificate is not the trusted one (" +
                         vorn::detail::fingerprint_text(certificate.fingerprint()) + ")");
  // The certificate is checked before anything is sent, so a refused service sees neither the path
  // nor any header.
  EXPECT_TRUE(service.seen().empty());
}

TEST_F(Https, aCertificateNoAuthorityVouchesForIsRefusedWithoutAPin) {
  TestService service(certificate, {});
  // The name is right, but this certificate is not the one in the authority file, so without a pin
  // nothing vouches for it.
  HttpsClient client(address_of("https://localhost:" + std::to_string(service.port())), {10s, 10s});

  auto const [status, message] = failure_of([&] { client.request("GET", "/v1/health", "", "", {}); });

  EXPECT_EQ(status, vorn::status::service_unavailable);
  EXPECT_EQ(message, "the service's certificate is not the trusted one (" +
                         vorn::detail::fingerprint_text(certificate.fingerprint()) + ")");
  EXPECT_TRUE(service.seen().empty());
}

TEST_F(Https, withoutAPinTheAuthoritiesVouchForTheHostName) {
  TestService service(Authority::certificate(), {});
  auto const port = std::to_string(service.port());
  HttpsClient by_name(address_of("https://localhost:" + port), {10s, 10s});
  // Same server and port as by_name; only the host to be matched against the certificate differs.
  HttpsClient by_address(address_of("https://127.0.0.1:" + port), {10s, 10s});

  // Nothing is trusted before the first handshake; the request on the next line fills this in.
  EXPECT_TRUE(by_name.trusted_fingerprint().empty());
  EXPECT_EQ(by_name.request("GET", "/v1/health", "", "", {}).status, 200u);
  // What the authorities vouched for is what the push pins.
  EXPECT_EQ(by_name.trusted_fingerprint(), Authority::certificate().fingerprint());
  // The certificate names localhost, not the address.
  auto const [status, message] = failure_of([&] { by_address.request("GET", "/v1/health", "", "", {}); });
  EXPECT_TRUE(by_address.trusted_fingerprint().empty()) << "a refused certificate is never trusted";

  EXPECT_EQ(status, vorn::status::service_unavailable);
  EXPECT_EQ(message, "the service's certificate is not the trusted one (" +
                         vorn::detail::fingerprint_text(Authority::certificate().fingerprint()) + ")");
  // Only by_name's request arrived; the refused client sent none.
  EXPECT_EQ(service.seen().size(), 1u);
}

struct KeepAlive {
  char const* name;
  Answer first;
  int connections;  // that two requests take
};

class HttpsKeepAlive : public Https, public testing::WithParamInterface<KeepAlive> {};

TEST_P(HttpsKeepAlive, connectionsServeAgainUnlessClosed) {
  std::atomic<int> answered{0};
  // The counter's old value is compared, so the first request gets the case's answer and later
  // ones the default. It is atomic because the two requests can come in on different connections.
  TestService service(certificate,
                      [&](Seen const&) { return answered++ == 0 ? GetParam().first : Answer{}; });
  HttpsClient client(pinned(service, certificate), {10s, 10s});

  EXPECT_EQ(client.request("GET", "/one", "", "", {}).body, GetParam().first.body);
  EXPECT_EQ(client.request("POST", "/two", "2", "text/plain", {}).body, "ok");

  EXPECT_EQ(service.connections(), GetParam().connections);
  auto const seen = service.seen();
  // Two records, not three: in the closedSilently case the failed try never reached the service,
  // so sending the POST again did not deliver it twice.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].request_line, "POST /two HTTP/1.1\r\n");
  // The second request came on the newest connection: number 1 when the first was kept, 2 when a
  // new one was needed.
  EXPECT_EQ(seen[1].connection, GetParam().connections);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpsKeepAlive,
    testing::Values(KeepAlive{"kept", Answer{.body = "first"}, 1},
                    KeepAlive{"closeSaid", Answer{.body = "first", .say_close = true}, 2},
                    // The service drops the kept connection without a word: the next request fails
                    // on it before any answer and goes again on a new one.
                    KeepAlive{"closedSilently", Answer{.body = "first", .close = true}, 2}),
    [](auto const& info) { return std::string(info.param.name); });

struct Misbehaving {
  char const* name;
  Answer answer;
  // When false, the server leaves the TLS handshake unanswered, so the case's answer is never
  // sent.
  bool handshake = true;
};

class HttpsMisbehaving : public Https, public testing::WithParamInterface<Misbehaving> {};

// Each fails on a new connection, so nothing is retried; timings are not asserted.
TEST_P(HttpsMisbehaving, failsWithServiceUnavailable) {
  TestService service(certificate, [](Seen const&) { return GetParam().answer; },
                      {.handshake = GetParam().handshake, .lifetime = 20s, .max_connections = 16});
  // Short deadlines on both steps, because a silent service would otherwise hold its connection
  // for up to 20 s.
  HttpsClient client(pinned(service, certificate), {300ms, 300ms});

  auto const [status, message] = failure_of([&] { client.request("GET", "/v1/health", "", "", {}); });

  EXPECT_EQ(status, vorn::status::service_unavailable) << message;
  EXPECT_EQ(service.connections(), 1);
}

// The raw cases each break one rule. The large body is only announced, at 67108865 bytes, one more
// than 64 MiB, and none of it is sent. The cut answer promises 10 bytes and closes after 3. The
// text that is not HTTP ends with an empty line, so a client waiting for the end of the headers
// does find one.
INSTANTIATE_TEST_SUITE_P(
    Services, HttpsMisbehaving,
    testing::Values(Misbehaving{"silentAfterTheRequest", Answer{.silent = true}},
                    Misbehaving{"silentHandshake", Answer{}, false},
                    Misbehaving{"notHttp", Answer{.raw = "SSH-2.0-hello\r\n\r\n"}},
                    Misbehaving{"headerTooLarge",
                                Answer{.raw = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(17 * 1024, 'x') +
                                              "\r\nContent-Length: 0\r\n\r\n"}},
                    Misbehaving{"bodyAboveTheLimit",
                                Answer{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n"}},
                    Misbehaving{"cutMidAnswer",
                                Answer{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}}),
    [](auto const& info) { return std::string(info.param.name); });

// What the service answers instead of 200, as a network-mode call sees it: each refusal its own
// status, so that the user is told what to do, and the wait the service named kept for the caller.
struct Refusal {
  unsigned http;
  std::string retry_after;  // the Retry-After header; none when empty
  vorn_Status status;
  // A range, since the wait counts down: a named wait of 300 s may already read 299 when the test
  // looks.
  uint32_t least_wait;
  uint32_t most_wait;
};

class RemoteRefusals : public Https, public testing::WithParamInterface<Refusal> {};

TEST_P(RemoteRefusals, eachAnswerIsItsOwnStatusWithTheWaitTheServiceNamed) {
  Refusal const refusal = GetParam();
  TestService service(certificate, [&](Seen const&) {
    // The header line is added only when the case names a wait, so an empty retry_after tests an
    // answer without the header, not one with an empty value.
    return Answer{
        .status = refusal.http,
        .body = "{\"error\":\"no\"}",
        .more_headers = refusal.retry_after.empty() ? "" : "Retry-After: " + refusal.retry_after + "\r\n"};
  });
  vorn::detail::Remote remote("https://127.0.0.1:" + std::to_string(service.port()),
                              hex(certificate.fingerprint()));
  auto const [status, message] =
      failure_of([&] { remote.request("/v1/call/login", boost::json::object{}, "device", ""); });
  EXPECT_EQ(status, refusal.status) << message;
  // Several codes share a status, for instance 400, 404 and 405, so the message has to keep the
  // code to tell them apart.
  EXPECT_NE(message.find("HTTP " + std::to_string(refusal.http)), std::string::npos) << message;
  EXPECT_GE(remote.retry_after(), refusal.least_wait);
  EXPECT_LE(remote.retry_after(), refusal.most_wait);
}

// Only a wait given in seconds counts: "20" leaves 19 to 20, while the form with a date reads as
// 0, the same as no header.
INSTANTIATE_TEST_SUITE_P(Https, RemoteRefusals,
                         testing::Values(Refusal{429, "300", vorn::status::too_many_attempts, 299, 300},
                                         Refusal{429, "", vorn::status::too_many_attempts, 0, 0},
                                         Refusal{400, "", vorn::status::version_mismatch, 0, 0},
                                         Refusal{404, "", vorn::status::version_mismatch, 0, 0},
                                         Refusal{405, "", vorn::status::version_mismatch, 0, 0},
                                         Refusal{500, "", vorn::status::internal_error, 0, 0},
                                         Refusal{503, "20", vorn::status::service_unavailable, 19, 20},
                                         Refusal{503, "Wed, 21 Oct 2026 07:28:00 GMT",
                                                 vorn::status::service_unavailable, 0, 0},
                                         Refusal{502, "", vorn::status::service_unavailable, 0, 0}));

// An answer on a slow link: its body takes several times the idle deadline, but never stops
// moving for as long.
TEST_F(Https, anAnswerThatKeepsMovingOutlastsTheIdleDeadline) {
  // The 20 characters go out one each 100 ms, about 2 s in all against an idle deadline of 1 s. An
  // idle deadline applied to the whole answer would fail here, while one restarted by each byte
  // never comes near its end.
  std::string const body = "a slow link's answer";
  TestService service(certificate, [&](Seen const&) { return Answer{.body = body, .pace = 100ms}; });
  HttpsClient client(pinned(service, certificate), {.connect = 10s, .idle = 1s});

  auto const response = client.request("GET", "/v1/payload", "", "", {});

  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, body);
}

// A TCP listener whose queue of connections not yet accepted is full, so that it never answers
// another one: a connection to it waits as on a link where packets vanish.
class FullListener {
 public:
  FullListener() {
    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The steps run in this order and stop at the first that fails. getsockname comes last and
    // writes the chosen port into address, which the connect below uses again.
    if (_listener < 0 || ::bind(_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(_listener, 0) != 0 ||
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no listener");
    _port = ntohs(address.sin_port);
    // A queue of length 0 holds one connection.
    _filler = ::socket(AF_INET, SOCK_STREAM, 0);
    // This connection is never accepted, so it holds the only place in the queue. It must stay
    // open as long as the object lives.
    if (_filler < 0 || ::connect(_filler, reinterpret_cast<sockaddr*>(&address), size) != 0)
      throw std::runtime_error("the listener's queue cannot be filled");
  }
  ~FullListener() {
    ::close(_filler);
    ::close(_listener);
  }
  // A copy would close the same two descriptors a second time.
  FullListener(FullListener const&) = delete;
  FullListener& operator=(FullListener const&) = delete;

  std::uint16_t port() const { return _port; }

 private:
  int _listener = -1;
  int _filler = -1;
  std::uint16_t _port = 0;
};

enum class Stall { never_accepted, silent_handshake, silent_after_the_request };

struct StallCase {
  char const* name;
  Stall stall;
  vorn::detail::HttpsDeadlines deadlines;
  char const* message;  // what the failure says, after the service's address
};

// GoogleTest finds this by argument lookup, so it must stay in StallCase's namespace. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(StallCase const& c, std::ostream* out) { *out << c.name; }

class HttpsStalled : public Https, public testing::WithParamInterface<StallCase> {};

// Each stalls at one step and fails at that step's deadline, well before the other's: a connection
// at the connect deadline, an exchange once nothing moved for the idle deadline.
TEST_P(HttpsStalled, failsAtTheDeadlineOfTheStepThatStalled) {
  auto const& c = GetParam();
  // Built in every case, though only never_accepted connects to it; the other two use the
  // service's port.
  FullListener full;
  TestService service(certificate, [](Seen const&) { return Answer{.silent = true}; },
                      {.handshake = c.stall != Stall::silent_handshake});
  auto const port = c.stall == Stall::never_accepted ? full.port() : service.port();
  auto const url = "https://127.0.0.1:" + std::to_string(port);
  HttpsClient client(address_of(url, hex(certificate.fingerprint())), c.deadlines);

  auto const [status, message] = failure_of([&] { client.request("GET", "/v1/health", "", "", {}); });

  EXPECT_EQ(status, vorn::status::service_unavailable);
  EXPECT_NE(message.find(url + c.message), std::string::npos) << message;
}

// A silent handshake counts against the connect deadline, so it gives the same message as a
// connection never accepted. Each case puts 300 ms on the expected deadline and 10 s on the other,
// so the number in the message shows which one fired.
INSTANTIATE_TEST_SUITE_P(
    Steps, HttpsStalled,
    testing::Values(
        StallCase{"neverAccepted", Stall::never_accepted, {.connect = 300ms, .idle = 10s}, " within 300 ms"},
        StallCase{
            "silentHandshake", Stall::silent_handshake, {.connect = 300ms, .idle = 10s}, " within 300 ms"},
        StallCase{"silentAfterTheRequest",
                  Stall::silent_after_the_request,
                  {.connect = 10s, .idle = 300ms},
                  ": nothing moved for 300 ms"}),
    [](auto const& info) { return std::string(info.param.name); });

// The network came back: an exchange that hangs on the old link ends at once, and the next request
// goes on a connection of its own, not on one made before.
TEST_F(Https, cutEndsTheExchangesUnderWayAndTheKeptConnections) {
  // Can be set only once: a second /stall request would throw in the handler, so the test relies
  // on the client not sending it again.
  std::promise<void> stalled;
  TestService service(certificate, [&](Seen const& seen) {
    // The space after the path keeps a longer path that merely begins with /stall from matching.
    if (seen.request_line.starts_with("GET /stall ")) {
      stalled.set_value();
      return Answer{.silent = true};
    }
    return Answer{};
  });
  HttpsClient client(pinned(service, certificate), {.connect = 10s, .idle = 10s});
  EXPECT_EQ(client.request("GET", "/one", "", "", {}).status, 200u);

  std::pair<vorn_Status, std::string> cut_short;
  // The thread writes cut_short and the test reads it only after join, so no lock is needed.
  std::thread stalling([&] { cut_short = failure_of([&] { client.request("GET", "/stall", "", "", {}); }); });
  // Waits until the service has read the request. A cut made earlier could find no exchange under
  // way, and the request would then stall until its idle deadline.
  stalled.get_future().wait();
  client.cut();
  stalling.join();

  EXPECT_EQ(cut_short.first, vorn::status::service_unavailable);
  EXPECT_NE(cut_short.second.find("cut short"), std::string::npos) << cut_short.second;
  EXPECT_EQ(client.request("GET", "/two", "", "", {}).status, 200u);
  // The first connection served /one and /stall, the second /two.
  EXPECT_EQ(service.connections(), 2);
  // The connection the last request kept is of no use after another cut either.
  client.cut();
  EXPECT_EQ(client.request("GET", "/three", "", "", {}).status, 200u);
  EXPECT_EQ(service.connections(), 3);
  auto const seen = service.seen();
  // One record each for /one, /stall, /two and /three: the request that was cut short is not sent
  // again, although it went on a kept connection.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].connection, 1) << "the stalled request went on the kept connection";
}

TEST_F(Https, manyThreadsShareOneClient) {
  TestService service(certificate, [](Seen const& seen) { return Answer{.body = seen.body}; });
  HttpsClient client(pinned(service, certificate), {10s, 10s});
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  // The thread's number is captured by value, because the loop variable changes while the threads
  // run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Each body is unique, such as "2-3" for the fourth request of the third thread, so an
        // answer handed to the wrong thread would not match.
        auto const body = std::to_string(t) + "-" + std::to_string(i);
        if (client.request("POST", "/echo", body, "text/plain", {}).body == body) ++right;
      }
    });
  for (auto& thread : threads) thread.join();
  // 4 threads with 5 requests each. The matches are counted in an atomic and checked here, after
  // every thread has been joined.
  EXPECT_EQ(right, 20);
  // Never more connections than requests at once.
  EXPECT_LE(service.connections(), 4);
}

TEST(FingerprintText, upperCasePairsJoinedByColons) {
  // Each byte keeps its leading zero, so 0x0a becomes "0A", and there is no colon at either end.
  EXPECT_EQ(vorn::detail::fingerprint_text({0x0a, 0xff, 0x10}), "0A:FF:10");
  EXPECT_EQ(vorn::detail::fingerprint_text({}), "");
}

struct AddressCase {
  char const* url;
  char const* fingerprint;
  // When false, the fields below are not looked at, so refused cases leave them out.
  bool good;
  char const* host = "";
  uint16_t port = 443;
  char const* kept_url = "";
};

class ServiceAddressParse : public testing::TestWithParam<AddressCase> {};

TEST_P(ServiceAddressParse, takesOnlyHttpsAuthorities) {
  auto const& c = GetParam();
  std::string error;
  auto const address = vorn::detail::parse_service_address(c.url, c.fingerprint, error);
  // Stops the test on a mismatch, so the accepted cases below can use address without finding it
  // empty.
  ASSERT_EQ(address.has_value(), c.good) << c.url << " / " << c.fingerprint << ": " << error;
  if (!c.good) {
    // A refusal must come with a reason, which callers such as address_of pass on.
    EXPECT_FALSE(error.empty());
    return;
  }
  // The host loses the brackets that the kept address retains: "[::1]" gives "::1".
  EXPECT_EQ(address->host, c.host);
  EXPECT_EQ(address->port, c.port);
  EXPECT_EQ(address->url, c.kept_url);
  if (*c.fingerprint) {
    // 64 hex digits make 32 bytes. Checking the first and the last shows that the order is kept
    // and that both cases of letters are read.
    ASSERT_EQ(address->fingerprint.size(), 32u);
    EXPECT_EQ(address->fingerprint[0], 0xab);
    EXPECT_EQ(address->fingerprint[31], 0x0f);
  } else {
    EXPECT_TRUE(address->fingerprint.empty());
  }
}

// 32 bytes, AB first and 0F last, in the forms a user may paste.
#define PLAIN_FINGERPRINT "ab0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e0F"
// Ends in "0f" where the plain form ends in "0F", so each form mixes upper and lower case.
#define COLON_FINGERPRINT \
  "AB:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:0f"

// Ports 1 and 65535 are the accepted ends, with 0 and 65536 just outside; 99999999999 does not fit
// 32 bits and must not wrap round into the range. An IPv6 host needs its brackets, and brackets
// take nothing but a plain IPv6 address, without a zone. The refused fingerprints are too short,
// one byte too long, not hex, or have a wrong, missing or trailing separator.
INSTANTIATE_TEST_SUITE_P(
    Forms, ServiceAddressParse,
    testing::Values(
        AddressCase{"https://service.example.test", "", true, "service.example.test", 443,
                    "https://service.example.test"},
        AddressCase{"https://host-1.example:8443/", "", true, "host-1.example", 8443,
                    "https://host-1.example:8443"},
        AddressCase{"HTTPS://10.0.0.7:1", PLAIN_FINGERPRINT, true, "10.0.0.7", 1, "HTTPS://10.0.0.7:1"},
        AddressCase{"https://[::1]:65535", COLON_FINGERPRINT, true, "::1", 65535, "https://[::1]:65535"},
        AddressCase{"https://[2001:db8::2]/", "", true, "2001:db8::2", 443, "https://[2001:db8::2]"},
        AddressCase{"http://host", "", false}, AddressCase{"host:443", "", false},
        AddressCase{"https://", "", false}, AddressCase{"https:///", "", false},
        AddressCase{"https://host/path", "", false}, AddressCase{"https://host?x=1", "", false},
        AddressCase{"https://user@host", "", false}, AddressCase{"https://host:", "", false},
        AddressCase{"https://host:0", "", false}, AddressCase{"https://host:65536", "", false},
        AddressCase{"https://host:99999999999", "", false}, AddressCase{"https://host:-1", "", false},
        AddressCase{"https://host:80a", "", false}, AddressCase{"https://-host", "", false},
        AddressCase{"https://ho st", "", false}, AddressCase{"https://a..b", "", false},
        AddressCase{"https://999.1.1.1", "", false}, AddressCase{"https://::1", "", false},
        AddressCase{"https://[::1", "", false}, AddressCase{"https://[::1]x", "", false},
        AddressCase{"https://[fe80::1%25eth0]", "", false}, AddressCase{"https://[host]", "", false},
        AddressCase{"https://host", "ab01", false},
        AddressCase{"https://host", PLAIN_FINGERPRINT "00", false},
        AddressCase{"https://host", "zz0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e0F",
                    false},
        AddressCase{
            "https://host",
            "AB-01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:0f",
            false},
        AddressCase{
            "https://host",
            "AB01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:0f",
            false},
        AddressCase{"https://host", COLON_FINGERPRINT ":", false}),
    [](auto const& info) { return "case" + std::to_string(info.index); });

}  // namespace
