#pragma once

// The calls of the network mode: each interface call a state on another machine makes, answered
// by the state the service keeps for it (ServiceApi.cpp) with the same rules as the embedded
// service. The device sends the call's arguments as one JSON object; the answer holds "status"
// and, on success, the call's results.

#include "Transfers.h"

#include <boost/json/object.hpp>

#include <string_view>

namespace vorn::detail {

// The largest transfer the service copies ahead of acceptance, whatever a device asks.
inline constexpr uint64_t largest_buffered_transfer = 500ull * 1024 * 1024;

using ServiceCall = vorn_Status (*)(vorn_State& state, boost::json::object const& in,
                                    boost::json::object& out);

// The call of that name; null when there is none. A malformed argument throws std::invalid_argument.
ServiceCall find_service_call(std::string_view name);

// Files walked by a device, as it sends them ("entries": path, dir, size, source, mtime), and the
// same taken back by the service. The service takes only clean names: every part of every path as
// the device's own walk leaves it (one safe component), each path once, each inner entry under a
// folder sent before it, at most as many files as a send allows. Throws Failure(-2) otherwise.
boost::json::object manifest_to_json(Manifest const& manifest);
Manifest manifest_from_json(boost::json::object const& in);

}  // namespace vorn::detail
