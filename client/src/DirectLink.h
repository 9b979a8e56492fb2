#pragma once

// The device's side of direct delivery (network mode): a listener of its own, registered with the
// service at sign-in and whenever its addresses change, and the links of transfers the service
// brokered (DirectBroker.h). The recipient's device listens; the sender's device dials it once the
// service says the recipient expects it. The recipient then asks for the same steps it would ask
// the service for (RemoteMover.cpp), and records each step with the service as it lands; the sender
// answers them from its files. A link that cannot be made within a second, breaks or stalls ends
// its round: the transfer goes on through the service from the last byte confirmed.

#include "PeerLink.h"
#include "Service.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vorn::detail {

// A direct link broke, stalled or said what it should not: the transfer goes on through the service.
struct DirectLost : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How long a side of a link waits for the other's next message before it calls the link stalled.
inline constexpr std::chrono::milliseconds direct_idle{5000};
// How long a sender tries to reach the recipient's device.
inline constexpr std::chrono::milliseconds direct_dial{1000};
// How long a recipient's device waits for the sender to connect once it expects it.
inline constexpr std::chrono::milliseconds direct_arrival{5000};

class DirectLinks {
 public:
  // The device's identity kept in `folder`, and a listener on a port the system picks. Throws
  // Failure when either cannot be had.
  explicit DirectLinks(std::filesystem::path const& folder);
  ~DirectLinks();
  DirectLinks(DirectLinks const&) = delete;
  DirectLinks& operator=(DirectLinks const&) = delete;

  PeerIdentity const& identity() const { return _identity; }
  // The identity's fingerprint, in hexadecimal.
  std::string fingerprint() const;
  std::vector<std::string> candidates() const;

  // Expects the sender named by the ticket; the connection it made, once it arrives within
  // `within`, or nullptr.
  void expect(PeerTicket ticket);
  std::unique_ptr<PeerChannel> arrival(uint32_t transfer, std::chrono::milliseconds within);
  void forget(uint32_t transfer);

  // A transfer's link under way (the mover's thread only).
  struct Source {
    std::string path;
    uint64_t size = 0;
    int64_t mtime = 0;
  };
  struct Link {
    std::unique_ptr<PeerChannel> channel;
    int64_t round = 0;
    std::map<int64_t, Source> sources;  // the sender's: the entries it reads, as the service planned them
  };
  // By (transfer, sending side).
  std::map<std::pair<uint32_t, bool>, Link> links;
  // Sides that go through the service for the rest of a run of steps, or wait for the recipient.
  std::map<std::pair<uint32_t, bool>, bool> by_service;

  // What the service was told last (the poll's thread only): for which session, which addresses,
  // and when they were last looked at.
  std::string registered_session;
  std::vector<std::string> registered;
  std::chrono::steady_clock::time_point looked;

 private:
  PeerIdentity _identity;
  std::mutex _mutex;
  std::condition_variable _arrived;
  std::map<uint32_t, std::unique_ptr<PeerChannel>> _arrivals;  // mutex
  std::unique_ptr<PeerListener> _listener;                     // last: its thread hands arrivals over
};

// From each poll of a signed-in state in network mode: the listener runs while direct delivery is
// on (and not otherwise: no open port), and the service knows its fingerprint and addresses,
// told again when they change or the session is new.
void direct_keep_registered(vorn_State& state, Session const& session);
// The session ends: the listener stops (the service forgets the registration with the session).
void direct_stop(vorn_State& state);

enum class DirectRoute { service, wait, direct };
// The way the next step of one side of a transfer goes: through the service, not yet (the sender
// waits for the recipient's device to listen), or over the link, made or taken now when the service
// brokered one.
DirectRoute direct_route(vorn_State& state, DirectLinks& links, uint32_t id, bool upload);
// The recipient's fetch of ranges ({"entries": [...]}) over its link: the body of frames.
// Throws DirectLost.
std::string direct_fetch(PeerChannel& channel, boost::json::object const& ranges, std::string reuse);
// The link of a side ends: `end` ("finished", "stopped") is told to the other side first, when given.
void direct_close(DirectLinks& links, uint32_t id, bool upload, char const* end);
// The link of a side was lost: its round ends as failed, and the side goes through the service.
void direct_lost(vorn_State& state, DirectLinks& links, uint32_t id, bool upload, std::string const& why);

}  // namespace vorn::detail
