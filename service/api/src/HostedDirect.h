#pragma once

// The requests of direct delivery that the service answers (DirectBroker.h): a device registers
// its listener, each side of an accepted transfer asks for its route, and a side ends its round.

#include "DirectBroker.h"

#include <boost/json/object.hpp>

#include <cstdint>

namespace vorn::detail {

// `fingerprint` (64 hexadecimal digits) and `candidates` ("address:port" texts) of the session's
// device; an empty fingerprint withdraws the registration.
boost::json::object hosted_direct_register(vorn_State& state, boost::json::object const& in);
// For one side of a transfer: "route" is "direct" (with "round", "secret", "fingerprint" and
// "candidates"), "wait" (the sender, until the recipient listens) or "service".
boost::json::object hosted_direct_ticket(vorn_State& state, uint32_t id);
// A side ends round `round`; `failed`: the link could not be made, failed or stalled, and the
// service carries the rest.
boost::json::object hosted_direct_end(vorn_State& state, uint32_t id, int64_t round, bool failed);

}  // namespace vorn::detail
