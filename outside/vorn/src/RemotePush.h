#pragma once

// The push of a state in network mode: one connection of the notification client to the service
// (the same address and the same pinned certificate as its requests), for the signed-in session,
// on a thread of its own that runs a ravlo scheduler. What it hears only marks the next poll as
// due; the poll reads what changed from the service.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::detail {

class RemotePush {
 public:
  RemotePush(std::string host, uint16_t port, std::vector<unsigned char> fingerprint);
  // Disconnects and ends the thread.
  ~RemotePush();
  RemotePush(RemotePush const&) = delete;
  RemotePush& operator=(RemotePush const&) = delete;

  // Connects with the session (after any connection of an earlier one is dropped). Any thread.
  void connect(std::string const& user_id, std::string const& device_id, std::string const& session);
  // Drops the connection. Any thread.
  void disconnect();

  // Whether the service's notices can be heard now: connected and authenticated.
  bool connected() const { return _connected.load(); }
  // Whether a notice, a (re)connection or a refusal came since the last call. Clears it.
  bool take_due() { return _due.exchange(false); }

 private:
  struct Command {
    enum class Kind { connect, disconnect, stop } kind;
    std::string user_id, device_id, session;
  };
  void command(Command command);
  void run();

  std::string const _host;
  uint16_t const _port;
  std::vector<unsigned char> const _fingerprint;
  std::atomic<bool> _connected{false};
  std::atomic<bool> _due{false};
  std::mutex _mutex;
  std::deque<Command> _commands;  // under the mutex
  std::thread _thread;
};

}  // namespace vorn::detail
