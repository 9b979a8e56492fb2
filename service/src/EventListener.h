#pragma once

// The service process's ear on the database: one PostgreSQL connection that LISTENs to the
// wake-ups (NOTIFY) whichever process writes a user's events or moves a transfer's data makes,
// so that the connected devices of one process hear of what another did. Its own thread, waiting
// on the connection's socket. A lost connection (the database restarted) is made again, with a
// growing pause; once it is back, `reconnected` runs, since wake-ups may have been missed
// meanwhile.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pelorin::service {

class EventListener {
 public:
  // A user to wake; `progress`: only data of one of its transfers moved.
  using Wake = std::function<void(uint32_t user, bool progress)>;

  EventListener(std::string database, Wake wake, std::function<void()> reconnected);
  // Stops the thread.
  ~EventListener();
  EventListener(EventListener const&) = delete;
  EventListener& operator=(EventListener const&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// A wake-up's payload, "<user>" or "<user> progress"; false when it is neither.
bool parse_wake(std::string const& payload, uint32_t& user, bool& progress);

}  // namespace pelorin::service
