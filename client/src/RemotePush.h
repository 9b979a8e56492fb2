#pragma once

// The push of a state in network mode: one connection of the notification client to the service
// (the same address and the same pinned certificate as its requests), for the signed-in session,
// on a thread of its own that runs a ravlo scheduler. What it hears only marks the next poll as
// due (and tells the state, which may start that read at once); the poll reads what changed from
// the service.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::detail {

class RemotePush {
 public:
  // `due`: called on the push's thread whenever a poll becomes due (it must not wait for this
  // object).
  RemotePush(std::string host, uint16_t port, std::vector<unsigned char> fingerprint,
             std::function<void()> due);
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
  // How many times a notice, a (re)connection or a refusal made a poll due: a poll that asked the
  // service after reading a count has read what that count stands for.
  uint64_t due_count() const { return _due_count.load(); }

 private:
  struct Command {
    enum class Kind { connect, disconnect, stop } kind;
    std::string user_id, device_id, session;
  };
  void command(Command command);
  void run();
  void mark_due();

  std::string const _host;
  uint16_t const _port;
  std::vector<unsigned char> const _fingerprint;
  std::atomic<bool> _connected{false};
  std::function<void()> const _due;
  std::atomic<uint64_t> _due_count{0};
  std::mutex _mutex;
  std::deque<Command> _commands;  // under the mutex
  std::thread _thread;
};

}  // namespace vorn::detail
