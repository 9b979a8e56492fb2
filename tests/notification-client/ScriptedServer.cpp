/*
 * Plays the server's side of the notification protocol over TLS, as a script tells it. _session
 * takes one connection through the probe and the authentication, and _keep_alive then sends pings
 * and queued lines while it counts the client's pings. A script that refuses, stays silent or
 * drops the connection leaves that path early. The records and the outbox are shared between the
 * server's threads and the test, so they are touched under _mutex only.
 */
#include "ScriptedServer.h"

#include <stdexcept>
#include <thread>

#include "Protocol.h"

namespace zelkor_test {

namespace {

using namespace std::chrono_literals;
namespace protocol = pelorin::kestrums::zelkor::protocol;

// A time-out and a closed connection both arrive as std::runtime_error, so the text has to tell
// them apart. If the time-out's wording lost "in time", _keep_alive would end a session at its
// first idle read.
bool timed_out(std::runtime_error const& error) {
  return std::string(error.what()).find("in time") != std::string::npos;
}

std::string first_answer(Script::Answer answer) {
  switch (answer) {
    case Script::Answer::enabled:
      return R"({"notification_type": -666, "response_code": 200, "response_details": "welcome"})"
             "\n";
    case Script::Answer::invalid_credentials:
      return "{\"notification_type\": 12}\n";
    case Script::Answer::forbidden:
      return R"({"notification_type": -666, "response_code": 403, "response_details": "forbidden device"})"
             "\n";
    case Script::Answer::user_status:
      // A well-formed record that is still the wrong first answer. The device status is false, so
      // it prints as "went offline" although the user's status is true.
      return R"({"notification_type": 8, "user_id": "42", "status": true, "device_status": false, "device_id": "0b7f2c4e-9a61-4d3e-8f25-6c1d0e9a7b34"})"
             "\n";
    case Script::Answer::network_update:
      return "{\"notification_type\": 128}\n";
    case Script::Answer::garbage:
      return "}{ this is no JSON\n";
    case Script::Answer::silent:
      return "";
  }
  return "";
}

}  // namespace

ScriptedServer::ScriptedServer(Scripts scripts) : _scripts(std::move(scripts)), _certificate(certificate()) {
  test_tls::TlsServer::Options options;
  options.lifetime = 30s;
  options.max_connections = 12;
  // Created last, as its handler may run on another thread at once and uses the mutex, the scripts
  // and the records.
  _server = std::make_unique<test_tls::TlsServer>(
      _certificate, [this](test_tls::TlsConnection& connection) { _session(connection); }, options);
}

ScriptedServer::ScriptedServer(Script script) : ScriptedServer([script](int) { return script; }) {}

// The server goes first, while the members its sessions use still exist.
ScriptedServer::~ScriptedServer() { _server.reset(); }

test_tls::Certificate const& ScriptedServer::certificate() {
  static test_tls::Certificate const made = test_tls::make_certificate();
  return made;
}

test_tls::Certificate const& ScriptedServer::other_certificate() {
  static test_tls::Certificate const made = test_tls::make_certificate();
  return made;
}

int ScriptedServer::connections() const {
  std::lock_guard lock(_mutex);
  return _connections;
}

std::vector<std::chrono::steady_clock::time_point> ScriptedServer::accepted() const {
  std::lock_guard lock(_mutex);
  return _accepted;
}

std::vector<std::string> ScriptedServer::authentications() const {
  std::lock_guard lock(_mutex);
  return _authentications;
}

int ScriptedServer::client_pings() const {
  std::lock_guard lock(_mutex);
  return _client_pings;
}

void ScriptedServer::send(std::string lines) {
  std::lock_guard lock(_mutex);
  // There is one outbox for the whole server: the session that empties it first sends the lines.
  _outbox.push_back(std::move(lines));
}

void ScriptedServer::_session(test_tls::TlsConnection& connection) {
  int number;
  {
    std::lock_guard lock(_mutex);
    // Number and time are recorded under one lock, so accepted()[n - 1] belongs to connection n.
    number = ++_connections;
    _accepted.push_back(std::chrono::steady_clock::now());
  }
  // Called without the lock, so a script function may itself ask the server for its records.
  Script const script = _scripts(number);

  auto const poke = connection.read_line(5s);
  switch (script.poke) {
    case Script::Poke::echo:
      connection.write(poke);
      break;
    case Script::Poke::wrong_word:
      connection.write("{\"poke\": \"nope\"}\n");
      break;
    case Script::Poke::not_object:
      // The right word inside an array: only the shape of the reply is wrong.
      connection.write("[\"" + std::string(protocol::poke_word) + "\"]\n");
      break;
    case Script::Poke::silent:
      // The connection stays open, so the client meets its own time-out and not a closed
      // connection.
      connection.wait_closed(10s);
      return;
    // The padding alone is 5242880 bytes, above the 4194304 bytes named in the client's error.
    case Script::Poke::oversized:
      // The right word, in a line longer than any line the client accepts.
      connection.write("{\"poke\": \"" + std::string(protocol::poke_word) + "\", \"padding\": \"" +
                       std::string(5 * 1024 * 1024, 'x') + "\"}\n");
      connection.wait_closed(10s);
      return;
  }

  auto const authentication = connection.read_line(5s);
  {
    std::lock_guard lock(_mutex);
    // Recorded before the answer goes out, so a test whose client is connected finds the request
    // here.
    _authentications.push_back(authentication);
  }
  connection.write(first_answer(script.answer));
  if (script.answer != Script::Answer::enabled) {
    connection.wait_closed(10s);
    return;
  }
  for (auto const& lines : script.writes) connection.write(lines);
  if (script.drop) return;
  _keep_alive(connection, script);
}

// One thread both writes and reads: each round sends a ping that is due, then the queued lines,
// then reads for at most 10 ms. That read is also the loop's pause.
void ScriptedServer::_keep_alive(test_tls::TlsConnection& connection, Script const& script) {
  auto next_ping = std::chrono::steady_clock::now();
  int pings = 0;
  // Bounded like the server itself: a session never outlives the test program's patience.
  auto const end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    auto const now = std::chrono::steady_clock::now();
    // With ping_every at 40 ms and pings at 2, pings go out at about 0 and 40 ms and then stop.
    bool const pinging = script.ping_every.count() > 0 && (script.pings < 0 || pings < script.pings);
    if (pinging && now >= next_ping) {
      connection.write(lines::ping());
      ++pings;
      // Counted from the time the ping was due, so a round that comes late doesn't shift the later
      // pings.
      next_ping += script.ping_every;
    }
    std::deque<std::string> outgoing;
    {
      std::lock_guard lock(_mutex);
      // Taken under the lock but written after it, so a slow write doesn't hold up send() or the
      // getters.
      outgoing.swap(_outbox);
    }
    for (auto const& lines : outgoing) connection.write(lines);
    try {
      auto const line = connection.read_line(10ms);
      if (line == protocol::ping_message) {
        std::lock_guard lock(_mutex);
        ++_client_pings;
      }
    } catch (std::runtime_error const& error) {
      if (!timed_out(error)) return;  // the client closed the connection
    }
  }
}

namespace lines {

std::string ping() { return std::string(protocol::ping_message); }

std::string message(std::string const& text) {
  // The text goes into the JSON as it is, so it must not need escaping.
  return R"({"notification_type": 217, "message": ")" + text + "\"}\n";
}

std::string deleted_swagger(std::string const& user_id) {
  return R"({"notification_type": 10, "user_id": ")" + user_id + "\"}\n";
}

std::vector<std::string> every_type() {
  // Ascending by type. 12 and -666 are left out because they are answers to the authentication.
  return {
      R"({"notification_type": 6, "id": "l1", "status": 7, "name": "shot.png", "share_link": "https://example.org/l1"})"
      "\n",
      R"({"notification_type": 7, "id": "p1", "status": 2, "sender_id": "u1", "recipient_id": "u2", "files": ["a.txt"]})"
      "\n",
      R"({"notification_type": 8, "user_id": "u2", "status": true, "device_status": true, "device_id": "0b7f2c4e-9a61-4d3e-8f25-6c1d0e9a7b34"})"
      "\n",
      R"({"notification_type": 9, "user_id": "u3", "contact": "c@example.org"})"
      "\n",
      deleted_swagger("u4"),
      R"({"notification_type": 11, "transaction_id": "p1", "status": true, "peer_endpoints": {"locals": [{"ip": "192.0.2.1", "port": 5000}], "externals": []}})"
      "\n",
      R"({"notification_type": 13, "user_id": "u5"})"
      "\n",
      R"({"notification_type": 14, "max_size": 100})"
      "\n",
      R"({"notification_type": 41, "transaction_id": "p1", "paused": true})"
      "\n",
      R"({"notification_type": 42, "users": []})"
      "\n",
      message("hello"),
  };
}

}  // namespace lines

}  // namespace zelkor_test
