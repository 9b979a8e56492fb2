#pragma once

// Direct connections between two devices for one accepted transfer: each device listens on a port
// of its own with a key pair of its own, and answers only the one peer the service named for a
// transfer, presenting that peer's certificate and the transfer's one-time secret. What moves over
// a connection is the caller's; this file only makes sure it moves between the right two devices.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::detail {

// The device's own certificate and key, made once and kept in its folder (readable by the user
// alone); the fingerprint is what the service hands to the device's peers.
struct PeerIdentity {
  std::string certificate_pem;
  std::string key_pem;
  // SHA-256 of the certificate's DER form.
  std::vector<unsigned char> fingerprint;

  // Reads the pair kept in `folder`, or makes and keeps one when there is none (or it is not
  // usable). Throws Failure when the folder cannot hold it.
  static PeerIdentity kept_in(std::filesystem::path const& folder);
};

// What the service told one side about the other for one transfer.
struct PeerTicket {
  uint32_t transfer = 0;
  // The transfer's one-time secret, the same on both sides.
  std::string secret;
  // The certificate the other side must present.
  std::vector<unsigned char> peer_fingerprint;
  // "address:port" (IPv6 in brackets) where the other side listens; empty for the side that waits.
  std::vector<std::string> candidates;
};

// The largest frame a channel carries: a step's data and room for what goes with it.
extern std::size_t const peer_frame_limit;

// One connection with the peer of one transfer, both sides checked. Messages are whole frames of
// at most peer_frame_limit bytes. Any one thread at a time per direction.
class PeerChannel {
 public:
  virtual ~PeerChannel() = default;
  virtual uint32_t transfer() const = 0;
  // False when the frame is too large, the connection broke, was closed, or nothing moved for
  // `idle`.
  virtual bool send(std::string_view frame, std::chrono::milliseconds idle) = 0;
  // nullopt when the connection broke, was closed, the peer announced a frame too large, or nothing
  // arrived for `idle`.
  virtual std::optional<std::string> receive(std::chrono::milliseconds idle) = 0;
  // The same, the frame taking `reuse`'s memory: with a frame no larger than `reuse` was (the last
  // frame, handed back), nothing is allocated or cleared.
  virtual std::optional<std::string> receive(std::chrono::milliseconds idle, std::string reuse) {
    (void)reuse;
    return receive(idle);
  }
  // Ends the connection; a send or receive under way on another thread fails at once.
  virtual void close() = 0;
};

// How long a connection may take to show its certificate and secret, and how many may be doing so
// at once (past that, the one that has waited longest is dropped).
struct PeerListenerBounds {
  std::chrono::milliseconds handshake{2000};
  std::size_t pending = 32;
};

// What the listener takes from outside, each replaceable by a test; empty: the system's own.
struct PeerListenerSeams {
  // The clock the handshakes' deadlines, and the waits after an accept that failed, are measured on.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Takes a waiting connection off the listening socket, as accept4() with SOCK_NONBLOCK and
  // SOCK_CLOEXEC does: its descriptor, or -1 with errno.
  std::function<int(int listening)> accept;
};

// The device's listener. It runs on a thread of its own; a connection is handed over only once
// its TLS handshake presented the certificate of a peer it expects and the first frame carried
// that peer's secret for a transfer it expects. A secret is good for one connection; anything
// else is closed without an answer, and the listener goes on serving.
class PeerListener {
 public:
  // Called on the listener's thread, which serves no other connection meanwhile: it hands the
  // channel on and returns.
  using Arrival = std::function<void(std::unique_ptr<PeerChannel>)>;

  // Listens on `port` of every address (0: a port the system picks). Throws Failure when it
  // cannot listen.
  PeerListener(PeerIdentity identity, uint16_t port, Arrival arrival, PeerListenerBounds bounds = {},
               PeerListenerSeams seams = {});
  ~PeerListener();
  PeerListener(PeerListener const&) = delete;
  PeerListener& operator=(PeerListener const&) = delete;

  uint16_t port() const;
  // "address:port" for each address of this computer a peer may reach (no loopback).
  std::vector<std::string> candidates() const;

  // Expect one connection for `ticket.transfer` from the peer it names.
  void expect(PeerTicket ticket);
  // No longer expect anything for `transfer`.
  void forget(uint32_t transfer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The most candidates of a ticket the dialer tries (the first ones, in the order given): as many as
// the service keeps of a device's registration. A longer list is not a device's, and a socket for
// each of its entries at once is not what a peer gets.
inline constexpr std::size_t peer_candidates_limit = 16;

// Connects to the first of the ticket's candidates that answers with the peer's certificate, and
// presents `self` and the secret. nullptr when none did within `within` (the first
// peer_candidates_limit candidates are tried side by side). Throws Failure when `self` is not a
// usable key pair.
std::unique_ptr<PeerChannel> dial_peer(PeerIdentity const& self, PeerTicket const& ticket,
                                       std::chrono::milliseconds within);

}  // namespace vorn::detail
