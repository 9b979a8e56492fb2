#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <test_tls/Certificate.h>
#include <test_tls/TlsServer.h>

namespace zelkor_test {

// What one connection of the scripted notification server does, step by step.
struct Script {
  // The answer to the probe.
  enum class Poke { echo, wrong_word, not_object, silent, oversized };
  // The first answer to the authentication request.
  enum class Answer {
    enabled,              // -666 with 200
    invalid_credentials,  // 12
    forbidden,            // -666 with 403 and "forbidden device"
    user_status,          // a valid record of type 8
    network_update,       // 128, a type without a record
    garbage,              // not JSON
    silent,               // nothing at all
  };
  Poke poke = Poke::echo;
  Answer answer = Answer::enabled;
  // Written once authenticated, one write each (an element may hold several lines, which then
  // arrive together).
  std::vector<std::string> writes;
  // The server's pings: one every `ping_every` (zero: none), at most `pings` (negative: no end).
  std::chrono::milliseconds ping_every{40};
  int pings = -1;
  // Closes the connection once the writes are done.
  bool drop = false;
};

// A loopback notification server that plays one Script per connection (chosen by the connection's
// number, from 1) and records what the client sent. Its own threads; it stops by itself after its
// lifetime or at destruction.
class ScriptedServer {
 public:
  using Scripts = std::function<Script(int connection)>;

  explicit ScriptedServer(Scripts scripts);
  explicit ScriptedServer(Script script = {});
  ~ScriptedServer();

  std::uint16_t port() const { return _server->port(); }
  std::vector<unsigned char> fingerprint() const { return _certificate.fingerprint(); }

  // Connections that got past the TLS handshake.
  int connections() const;
  std::vector<std::chrono::steady_clock::time_point> accepted() const;
  // The authentication requests, as received.
  std::vector<std::string> authentications() const;
  // Pings the client sent (exactly the client's ping text).
  int client_pings() const;
  // Queues lines for the connection that is authenticated now (or the next one).
  void send(std::string lines);

  // A server certificate made once per test program.
  static test_tls::Certificate const& certificate();
  // Another one, whose fingerprint this server does not match.
  static test_tls::Certificate const& other_certificate();

 private:
  void _session(test_tls::TlsConnection& connection);
  void _keep_alive(test_tls::TlsConnection& connection, Script const& script);

  Scripts _scripts;
  test_tls::Certificate const& _certificate;
  mutable std::mutex _mutex;
  int _connections = 0;
  std::vector<std::chrono::steady_clock::time_point> _accepted;
  std::vector<std::string> _authentications;
  int _client_pings = 0;
  std::deque<std::string> _outbox;
  std::unique_ptr<test_tls::TlsServer> _server;
};

// Protocol lines for the scripts.
namespace lines {
std::string ping();
std::string message(std::string const& text);
std::string deleted_swagger(std::string const& user_id);
// One valid message of every type a caller receives, in a fixed order.
std::vector<std::string> every_type();
}  // namespace lines

}  // namespace zelkor_test
