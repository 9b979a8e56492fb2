/*
 * Runs the client socket, which identifies its server by certificate fingerprint, against a TLS
 * server on the loopback interface, and checks name resolution. A socket test gives the server a
 * handler that plays the other side of a fixed exchange, then drives the client from a coroutine
 * through run_in_thread. The sides keep in step by lines: a read_line() in the handler holds the
 * server back until the client has written, so a changed step on one side needs its counterpart on
 * the other.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/json.h>

#include <ravlo/ravlo.h>

#include <test_tls/TlsServer.h>

#include "run_in_thread.h"

using namespace std::chrono_literals;
using boost::posix_time::milliseconds;

namespace {

ravlo::network::Endpoint loopback(std::uint16_t port) {
  return {boost::asio::ip::address_v4::loopback(), port};
}

// One certificate for the whole program: making keys is the slow part.
test_tls::Certificate const& certificate() {
  // A function-local static is made at the first call, and once even under concurrent calls; later
  // calls return the same object, so fingerprints taken in different tests agree.
  static auto const made = test_tls::make_certificate("zelk.test");
  return made;
}

}  // namespace

TEST(RavloFingerprintedSocket, jsonValueAndLinesShareOneBufferWithTheRightCertificate) {
  std::string received;
  std::string sni;
  test_tls::TlsServer server(certificate(), [&](test_tls::TlsConnection& connection) {
    sni = connection.server_name();
    received = connection.read_line();
    // Three lines in one segment: a JSON value, then two lines read up to their ends.
    connection.write("{\"poke\": \"abcd\"}\n{\"notification_type\": 208}\nlast\n");
    connection.read_line();  // until the client is done
  });
  run_in_thread([&] {
    auto endpoint = ravlo::network::resolve_tcp("127.0.0.1", std::to_string(server.port()), true);
    ravlo::network::FingerprintedSocket socket(endpoint, certificate().fingerprint(), milliseconds(5000),
                                               "zelk.test");
    EXPECT_EQ(socket.peer(), loopback(server.port()));
    vesk::json::write(socket.stream(), vesk::json::Object{{"poke", std::string("abcd")}}, true);
    // The JSON reader may pull more than its value out of the connection, as all three lines are
    // written together. What is left over has to stay in the buffer that read_until() uses, or the
    // next two reads would lose lines.
    auto reply = boost::any_cast<vesk::json::Object>(vesk::json::read(socket.stream()));
    EXPECT_EQ(boost::any_cast<std::string>(reply.at("poke")), "abcd");
    // Gives the second line, not a bare line end, so the newline behind the JSON value must
    // already be consumed here.
    EXPECT_EQ(socket.read_until('\n', milliseconds(2000)), "{\"notification_type\": 208}\n");
    EXPECT_EQ(socket.read_until('\n', milliseconds(2000)), "last\n");
    socket.write("done\n");
  });
  EXPECT_EQ(received, "{\"poke\":\"abcd\"}\n");
  EXPECT_EQ(sni, "zelk.test");
  EXPECT_TRUE(server.errors().empty());
}

// Each refusal comes before any application byte reaches the server.
TEST(RavloFingerprintedSocket, refusesAWrongOrEmptyFingerprintAndASilentHandshake) {
  struct Case {
    char const* name;
    std::vector<unsigned char> fingerprint;
    bool handshake;
    bool timeout;
  };
  auto const other = test_tls::make_certificate("other").fingerprint();
  auto const right = certificate().fingerprint();
  // The truncated case holds the first 16 bytes of the right fingerprint: a comparison over the
  // shorter length would accept it, and the empty one too.
  std::vector<Case> const cases{
      {"wrong certificate", other, true, false},
      {"empty fingerprint", {}, true, false},
      {"truncated fingerprint", {right.begin(), right.begin() + 16}, true, false},
      {"no handshake answer", right, false, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> got_bytes{false};
    test_tls::TlsServer::Options options;
    options.handshake = c.handshake;
    test_tls::TlsServer server(
        certificate(),
        [&](test_tls::TlsConnection& connection) {
          try {
            // Ends by an exception when the client drops the connection or sends no line within 2
            // s; that is the expected outcome, so it is swallowed and got_bytes stays false.
            connection.read_line(2s);
            got_bytes = true;
          } catch (std::exception const&) {
          }
        },
        options);
    run_in_thread([&] {
      auto const start = std::chrono::steady_clock::now();
      try {
        // A handshake that is answered gets time enough for a loaded machine.
        ravlo::network::FingerprintedSocket socket(loopback(server.port()), c.fingerprint,
                                                   c.timeout ? milliseconds(150) : milliseconds(5000));
        socket.write("secret\n");
        ADD_FAILURE() << "connected";
      } catch (ravlo::network::TimeOut const& error) {
        // TimeOut is caught ahead of the general network exception, so a refusal that merely ran
        // out of time cannot pass for a rejected certificate.
        EXPECT_TRUE(c.timeout) << error.what();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
      } catch (ravlo::network::Exception const& error) {
        EXPECT_FALSE(c.timeout) << error.what();
      }
    });
    server.stop();
    EXPECT_FALSE(got_bytes);
  }
}

TEST(RavloFingerprintedSocket, boundsLinesAndTimesOutAndNoticesTheEnd) {
  std::atomic<bool> client_done{false};
  test_tls::TlsServer server(certificate(), [&](test_tls::TlsConnection& connection) {
    connection.read_line();  // "start\n"
    connection.write("partial");
    connection.read_line();  // "more\n": now a stream without any line end
    std::string const chunk(16 * 1024, 'x');
    // Offers up to 64 chunks of 16 KiB, 1 MiB in all, against the client's limit of 64 KiB, which
    // four chunks already reach. client_done stops the loop early.
    for (int i = 0; i < 64 && !client_done; ++i) connection.write(chunk);
    connection.read_line();  // "close\n"
  });
  run_in_thread([&] {
    ravlo::network::FingerprintedSocket socket(loopback(server.port()), certificate().fingerprint(),
                                               milliseconds(5000), {}, 64 * 1024);
    socket.close_abruptly(true);
    socket.write("start\n");
    // The server has sent "partial" without a line end, so the read runs into its 50 ms limit. The
    // socket must stay usable afterwards, as the next step writes to it.
    EXPECT_THROW(socket.read_until('\n', milliseconds(50)), ravlo::network::TimeOut);
    socket.write("more\n");
    try {
      socket.read_until('\n', milliseconds(5000));
      ADD_FAILURE() << "an endless line was accepted";
    } catch (ravlo::network::TimeOut const&) {
      ADD_FAILURE() << "expected the size limit, not a time-out";
    } catch (ravlo::network::Exception const& error) {
      EXPECT_NE(std::string(error.what()).find("longer than"), std::string::npos) << error.what();
    }
    client_done = true;
  });
  // The end of the stream is a network exception.
  test_tls::TlsServer closing(certificate(),
                              [](test_tls::TlsConnection& connection) { connection.write("one\n"); });
  run_in_thread([&] {
    ravlo::network::FingerprintedSocket socket(loopback(closing.port()), certificate().fingerprint(),
                                               milliseconds(5000));
    EXPECT_EQ(socket.read_until('\n', milliseconds(2000)), "one\n");
    // The handler returns after its single line, so this read meets the end of the stream; it must
    // raise rather than return an empty string.
    EXPECT_THROW(socket.read_until('\n', milliseconds(2000)), ravlo::network::Exception);
  });
}

TEST(RavloFingerprintedSocket, terminateAndGuardCutABlockedRead) {
  test_tls::TlsServer server(certificate(),
                             [](test_tls::TlsConnection& connection) { connection.wait_closed(5s); });
  run_in_thread([&] {
    auto socket = std::make_shared<ravlo::network::FingerprintedSocket>(
        loopback(server.port()), certificate().fingerprint(), milliseconds(5000));
    socket->close_abruptly(true);
    bool terminated_cleanly = false;
    ravlo::Thread reader("reader", [&] {
      try {
        // The 30 s limit is far beyond the 1 s checked below, so a quick end comes from the
        // termination and not from the read's own limit.
        socket->read_until('\n', boost::posix_time::seconds(30));
      } catch (ravlo::network::Exception const&) {
        ADD_FAILURE() << "Terminate became a network exception";
      }
    });
    ravlo::sleep(milliseconds(10));
    auto const start = std::chrono::steady_clock::now();
    reader.terminate_now();
    terminated_cleanly = reader.terminated();
    EXPECT_TRUE(terminated_cleanly);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    // A guard bounds a read of the stream, which has no limit of its own.
    EXPECT_THROW(
        {
          ravlo::TimeoutGuard guard(milliseconds(30));
          vesk::json::read(socket->stream());
        },
        ravlo::Timeout);
  });
}

TEST(RavloResolve, givesOneEndpointOrANetworkException) {
  run_in_thread([] {
    EXPECT_EQ(ravlo::network::resolve_tcp("127.0.0.1", "4464", true), loopback(4464));
    // The name may have both an IPv6 and an IPv4 address; one IPv4 loopback endpoint is expected.
    auto const local = ravlo::network::resolve_tcp("localhost", "80", true);
    EXPECT_TRUE(local.address().is_loopback());
    EXPECT_TRUE(local.address().is_v4());
    EXPECT_THROW(ravlo::network::resolve_tcp("127.0.0.1", "no-such-service-name", true),
                 ravlo::network::Exception);
  });
}
