#pragma once

// Direct delivery as the service brokers it: a device that may take direct transfers registers its
// listener (certificate fingerprint and addresses) for its session; for an accepted transfer whose
// two devices are both registered and there, the service makes a one-time secret and hands each
// side the other's fingerprint and the secret, the sending side also the recipient's addresses. The
// bytes then go between the two devices; the service only records the steps the recipient confirms
// (HostedMover.cpp), and never holds them. A link that cannot be made, fails or stalls ends its
// round: the transfer goes on through the service from what was confirmed.

#include "Service.h"

#include <cstdint>
#include <string>

namespace vorn::detail {

// transfers.direct_state
enum DirectState : int {
  direct_open = 0,       // may be brokered when both devices are registered
  direct_brokered = 1,   // a round is under way: direct_secret and direct_round hold it
  direct_by_service = 2  // the service carries the data from now on
};

// How long a sending device waits for the recipient's device to listen before the service carries
// the data, in seconds.
inline constexpr double direct_ready_wait = 10;

// Whether a transfer of this status has been accepted and its data is due to move: the only ones
// brokered.
bool data_moves(int32_t status);
// Whether the transfer's sender device and a device of its recipient are both registered and there.
bool direct_pair_present(Connection& connection, uint32_t id, double now);
// Whether round `round` of the transfer is under way (a step recorded for it counts).
bool direct_round_open(Connection& connection, uint32_t id, int64_t round);
// Inside a write transaction, as a transfer pauses or ends: its secret is gone, and a round under
// way is over (a resumed transfer is brokered anew).
void end_direct_round(Connection& connection, uint32_t id, int32_t status);
// The registrations of sessions that ended, and of a device's sessions as it signs in anew.
void forget_endpoints(Connection& connection);
void forget_device_endpoints(Connection& connection, uint32_t user, std::string const& device_id);

}  // namespace vorn::detail
