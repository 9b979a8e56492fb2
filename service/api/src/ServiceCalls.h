#pragma once

// The calls of the network mode: each interface call a state on another machine makes, answered
// by the state the service keeps for it (ServiceApi.cpp) with the same rules as the embedded
// service. The device sends the call's arguments as one JSON object; the answer holds "status"
// and, on success, the call's results. Every call is described once (Calls.h); the table of the
// calls the service answers is made from those descriptions.

#include <vorn/records.h>

#include <boost/json/object.hpp>

#include <string_view>

namespace vorn::detail {

using ServiceCall = vorn_Status (*)(vorn_State& state, boost::json::object const& in,
                                    boost::json::object& out);

// The call of that name; null when there is none. A malformed argument throws std::invalid_argument.
ServiceCall find_service_call(std::string_view name);
// Whether the call of that name opens a session (its attempts are counted against guessing).
bool signs_in(std::string_view name);

}  // namespace vorn::detail
